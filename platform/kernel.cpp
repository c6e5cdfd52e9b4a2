#include "platform/kernel.h"

#include "platform/device.h"

namespace tarnwick::platform {

Kernel::Kernel(KernelOptions options)
    : clock_(options.clock ? std::move(options.clock) : std::make_shared<RealClock>(options.clock_tick)),
      event_log_(std::make_unique<EventLog>(options.syslog, options.syslog_ident)),
      registry_(std::make_unique<Registry>(options.registry_file)),
      dpcs_(std::make_unique<DpcQueue>(options.dpc_mode)),
      dispatcher_(std::make_unique<Dispatcher>(*clock_)),
      io_(std::make_unique<IoManager>(*this)) {
    // DPCs that interrupt routines and timers queue run on the delivering
    // thread when it is done with them (DpcQueue::RunHere).
    interrupts_.set_dpc_queue(dpcs_.get());
    dispatcher_->set_dpc_queue(dpcs_.get());
}

Kernel::~Kernel() {
    // Drivers and devices first, then the machinery they used.
    io_.reset();
    interrupts_.set_dpc_queue(nullptr);
    dispatcher_->set_dpc_queue(nullptr);
    dispatcher_.reset();
    dpcs_.reset();
}

VirtualClock* Kernel::virtual_clock() const { return dynamic_cast<VirtualClock*>(clock_.get()); }

void Kernel::advance_and_run(std::int64_t units) {
    if (VirtualClock* clock = virtual_clock()) clock->advance(units);
    if (dpcs_->mode() == DpcQueue::Mode::Manual) {
        dpcs_->drain();
    } else {
        dpcs_->flush();
    }
}

}  // namespace tarnwick::platform

#include "driver/mapped/bus_error_report.h"

#include <algorithm>

#include "driver/backends/vendor_ops.h"
#include "platform/irql.h"

namespace tarnwick::mapped {

BusErrorReport::BusErrorReport(platform::DpcQueue& dpcs, driver::ErrorReporter& reporter, const MappedRecords& records,
                               PostMessage post)
    : reporter_(reporter),
      records_(records),
      post_(std::move(post)),
      dpc_(dpcs, [this](platform::Dpc&, void*, void*, void*) { run(); }) {}

void BusErrorReport::report(std::uint64_t vme_address) {
    {
        platform::SpinLockGuard guard(pending_lock_);
        const auto noted = pending_.begin() + static_cast<std::ptrdiff_t>(pending_count_);
        if (std::find(pending_.begin(), noted, vme_address) == noted) {
            if (pending_count_ < kPendingLimit) {
                pending_[pending_count_++] = vme_address;
            } else {
                // No room to tell them apart: one report that reaches every
                // file asking for a message.
                pending_[0] = backends::kBusErrorAddressUnknown;
                // The 17th distinct address reduces the 16 noted to this one entry; later ones are
                // noted behind it until the DPC runs.
                pending_count_ = 1;
            }
        }
    }
    platform::IrqlGuard at_dispatch(platform::DISPATCH_LEVEL);
    dpc_.queue();
}

void BusErrorReport::run() {
    std::array<std::uint64_t, kPendingLimit> addresses{};
    std::size_t count = 0;
    {
        platform::SpinLockGuard guard(pending_lock_);
        addresses = pending_;
        count = pending_count_;
        // Copy and reset share one hold of the lock, or an address noted between them would be
        // lost. A run that finds a count of 0 does nothing.
        pending_count_ = 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The walk holds the registry's lock; the messages go out after it.
        const Selection selection = records_.select(addresses[i]);
        // Calling an empty std::function would throw; without one, the log line is still written.
        if (post_)
            for (const WindowMessage& m : selection.messages) post_(m);
        if (selection.log) TW_REPORT(reporter_, driver::kReportToRing, kMappedBusErrorMessage, addresses[i]);
    }
}

}  // namespace tarnwick::mapped

// The kernel: one object holding the services a driver runs on - the
// clock, the dispatcher (waits and timers), the DPC queue, the pool, the
// event log, the interrupt vectors, the I/O manager and the registry.  The
// daemon makes one with the real clock and a DPC thread; tests make one
// with a virtual clock and a manual DPC queue.  Objects made on a kernel
// (events, timers, DPCs, devices, ...) must go before it does.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/dpc.h"
#include "platform/event_log.h"
#include "platform/interrupt.h"
#include "platform/pool.h"
#include "platform/registry.h"

namespace tarnwick::platform {

class IoManager;

struct KernelOptions {
    // The clock; null uses a RealClock whose tick (KeQueryTimeIncrement, in
    // 100-ns units) is clock_tick.
    std::shared_ptr<Clock> clock;
    std::uint32_t clock_tick = kDefaultTimeIncrement;
    DpcQueue::Mode dpc_mode = DpcQueue::Mode::Thread;
    // The registry file; empty gives an in-memory registry.
    std::filesystem::path registry_file;
    // Send event log entries to syslog too.
    bool syslog = false;
    std::string syslog_ident = "tarnwickd";
};

class Kernel {
public:
    explicit Kernel(KernelOptions options = {});
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    Clock& clock() const { return *clock_; }
    // The clock as a VirtualClock, or null when it is real.
    VirtualClock* virtual_clock() const;
    Dispatcher& dispatcher() { return *dispatcher_; }
    DpcQueue& dpcs() { return *dpcs_; }
    Pool& pool() { return pool_; }
    EventLog& event_log() { return *event_log_; }
    InterruptVectors& interrupts() { return interrupts_; }
    IoManager& io() { return *io_; }
    Registry& registry() { return *registry_; }

    // Tests with a virtual clock: advance it, then run the DPCs that fell due
    // (manual DPC queue), until nothing more is queued.
    void advance_and_run(std::int64_t units);

private:
    std::shared_ptr<Clock> clock_;
    Pool pool_;
    InterruptVectors interrupts_;
    std::unique_ptr<EventLog> event_log_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<DpcQueue> dpcs_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::unique_ptr<IoManager> io_;
};

}  // namespace tarnwick::platform

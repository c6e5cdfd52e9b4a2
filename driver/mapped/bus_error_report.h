#pragma once
// The mapped bus error report: back-ends say that a bus error was seen near
// a VME address (or that they cannot tell where); the report's DPC turns it
// into window messages for the open mapped files that asked for them
// (e(M...)) and, when any open mapped file logs bus errors (e(S...)), one
// line in the status ring.
//
//   MappedRecords records;
//   BusErrorReport report(kernel.dpcs(), reporter, records, post);
//   ctx.mapped_bus_error = [&](std::uint64_t a) { report.report(a); };
//
// report() may run at any IRQL, the interrupt routine's included: it only
// notes the address and queues the DPC.  Addresses reported before the DPC
// runs are all handled by it (each address once); should more distinct
// addresses arrive than it can note, they are handled as one report with
// the address unknown, which reaches every file that asked for a message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "driver/logging/error_reporter.h"
#include "driver/mapped/mapped_records.h"
#include "platform/dpc.h"
#include "platform/spinlock.h"

namespace tarnwick::mapped {

inline constexpr std::string_view kMappedBusErrorMessage = "VME Memory Mapped Bus error near VME %wxh";

class BusErrorReport {
public:
    // Hands one window message to the assistant's service (at
    // DISPATCH_LEVEL: it must not wait).
    using PostMessage = std::function<void(const WindowMessage&)>;

    // Distinct addresses noted before the DPC runs.
    static constexpr std::size_t kPendingLimit = 16;

    BusErrorReport(platform::DpcQueue& dpcs, driver::ErrorReporter& reporter, const MappedRecords& records,
                   PostMessage post);
    BusErrorReport(const BusErrorReport&) = delete;
    BusErrorReport& operator=(const BusErrorReport&) = delete;

    // Any IRQL.
    void report(std::uint64_t vme_address);

private:
    void run();

    driver::ErrorReporter& reporter_;
    const MappedRecords& records_;
    PostMessage post_;
    // Addresses waiting for the DPC; the lock is taken from the interrupt
    // routine too.
    platform::SpinLock pending_lock_{platform::HIGH_LEVEL};
    std::array<std::uint64_t, kPendingLimit> pending_{};
    std::size_t pending_count_ = 0;
    // Last: removed (and a run in progress waited for) before the rest goes.
    platform::Dpc dpc_;
};

}  // namespace tarnwick::mapped

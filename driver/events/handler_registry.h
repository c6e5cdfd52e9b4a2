#pragma once
// The handler registry: registered handler records keyed by event source,
// and the dispatch of one source that the interrupt service routine asks
// for.  Event files, kernel clients and Kernel C programs all register here.
//
// Registration and removal run inside the synchronised call, so they never
// overlap the dispatch; a handler removed returns never to be called again.
// A handler may register or remove handlers from inside its own call (the
// synchronised call nests there): removals made during a dispatch only mark
// the record, which is freed when the dispatch is over.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/dpc.h"
#include "platform/status.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::events {

// The kernel interrupt signature every handler record must carry ("KHIT").
inline constexpr std::uint32_t kKernelInterruptSignature = 0x5449484Bu;

// Rearm modes of a handler record.
inline constexpr std::uint8_t kRearmNone = 0;    // the source stays enabled
inline constexpr std::uint8_t kRearmByCore = 2;  // rearmed right after the handler

// The handler routine: status/ID value, bus error during the acknowledge
// (0 or 1), the record's context.  Called at the device IRQL holding the
// interrupt lock: it must be short and must not wait.
using KernelIsrHandler = void (*)(std::uint32_t iack_value, std::uint8_t bus_error_during_iack, void* context);

// The handler record as a client hands it in (copied at registration).
struct KernelIntHandler {
    std::int32_t vme_level = 0;  // event source
    std::uint32_t signature = 0;
    std::uint32_t low_iack = 0;  // inclusive range of status/ID values,
    std::int32_t high_iack = 0;  // compared unsigned
    void* context = nullptr;
    KernelIsrHandler kernel_isr_handler = nullptr;
    std::uint8_t manual_rearm = kRearmNone;
};

// Names a registration; 0 names none.
using HandlerHandle = std::uint64_t;

inline constexpr char kIackBusErrorMessage[] = "VME Bus error during interrupt acknowledge cycle, level %d.";

class HandlerRegistry {
public:
    explicit HandlerRegistry(driver::Driver& driver);
    ~HandlerRegistry();
    HandlerRegistry(const HandlerRegistry&) = delete;
    HandlerRegistry& operator=(const HandlerRegistry&) = delete;

    // Copies the record, keys it by vme_level and enables the source with the
    // record's rearm mode.  A wrong signature or no routine:
    // STATUS_INVALID_PARAMETER; before the driver is ready or after its
    // unload: STATUS_DEVICE_NOT_READY; nothing registered either way.
    platform::NTSTATUS add(const KernelIntHandler& record, HandlerHandle& handle);
    // Disables the source and frees the copy; unknown handles do nothing.
    // After it returns the handler is not called again.
    void remove(HandlerHandle handle);

    // The dispatch of one source (from the interrupt service routine, at the
    // device IRQL): fetches the source's status/ID once when it has a
    // handler, calls each handler whose range holds it, rearms after
    // handlers of rearm mode 2.  Returns whether a handler was found.
    bool dispatch(unsigned source);

    // Handlers registered for a source now.
    std::size_t handlers(std::int32_t source) const;

private:
    struct Entry {
        HandlerHandle handle = 0;
        KernelIntHandler record;
        bool live = true;
    };
    using List = std::vector<std::unique_ptr<Entry>>;

    void prune();
    void report_bus_errors();

    driver::Driver& driver_;
    // Inside the synchronised call.
    std::map<std::int32_t, List> by_source_;
    HandlerHandle next_handle_ = 1;
    int dispatching_ = 0;
    bool dead_entries_ = false;
    // Sources whose acknowledge ended in a bus error, reported from a DPC so
    // that the interrupt routine neither formats nor allocates.
    std::atomic<std::uint64_t> bus_error_sources_{0};
    platform::Dpc report_dpc_;
};

}  // namespace tarnwick::events

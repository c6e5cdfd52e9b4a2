#pragma once
// The registry of open mapped files that the mapped bus error report walks.
//
// The mapped open registers each record once its window is open and removes
// it at close, before the record goes:
//
//   records.add(request);     // after Vendor_Open_Master succeeded
//   ...
//   records.remove(request);  // at close
//
// The registry copies what the report needs (error handling, window message,
// message thread, range) when the record is added, so a report never reads a
// record that is being closed.  add() and remove() run below DISPATCH_LEVEL
// or at it; select() runs in the report's DPC.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "driver/grammar/request.h"
#include "driver/transfer/window_message.h"
#include "platform/spinlock.h"

namespace tarnwick::mapped {

// What the bus error report needs of one open mapped file.
struct MappedRecord {
    std::uint8_t error_handling = 0;  // grammar::kError* bits of the e(...) option
    std::uint32_t window_message = 0;
    std::uint32_t message_thread = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // last address included

    static MappedRecord of(const grammar::MasterPart& master);
};

// Whether a bus error near `vme_address` gets this record's window message:
// the record asks for one (e(M...)) and the address is unknown, or the
// record's range lies below 4 GB and holds the address's low 32 bits.
bool selects(const MappedRecord& record, std::uint64_t vme_address);

// The window messages of a report carry the address's upper 32 bits first
// and its lower 32 bits second.
using transfer::WindowMessage;

// What one report comes to.
struct Selection {
    std::vector<WindowMessage> messages;
    bool log = false;  // some open mapped file logs bus errors (e(S...))
};

class MappedRecords {
public:
    MappedRecords() = default;
    MappedRecords(const MappedRecords&) = delete;
    MappedRecords& operator=(const MappedRecords&) = delete;

    // Registers an open mapped file; false (nothing registered) when the
    // record has no master part.  Adding a record again replaces its copy.
    bool add(const grammar::Request& request);
    // Forgets a record (nothing when it was not registered).
    void remove(const grammar::Request& request);
    std::size_t size() const;

    // Under the registry's lock: the window messages and the log flag of a
    // bus error near `vme_address`, in registration order.
    Selection select(std::uint64_t vme_address) const;

private:
    mutable platform::SpinLock lock_{platform::DISPATCH_LEVEL};
    std::vector<std::pair<const grammar::Request*, MappedRecord>> records_;
};

}  // namespace tarnwick::mapped

// A bounded record of what happened on the bus, for tests and diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/vme/types.h"

namespace tarnwick::sim::vme {

enum class CycleKind : uint8_t { Single, Block, ReadModifyWrite, AddressOnly, Acknowledge };

struct LogEntry {
    uint64_t sequence = 0;  // counts every recorded entry since the backplane was made
    int64_t time = 0;       // clock interrupt time (100-ns units) when the cycle started
    uint32_t master = 0;    // Backplane::master_name() gives its name
    CycleKind kind = CycleKind::Single;
    uint8_t am = 0;  // 0 for acknowledge cycles
    Space space = Space::A32;
    uint64_t address = 0;  // acknowledge cycles: the level
    Width width = Width::D32;
    uint32_t size = 0;  // bytes moved (a block entry covers one burst)
    Direction direction = Direction::Read;
    uint64_t data = 0;     // first up to 8 bytes in VME (big-endian) order; IACK: the status/ID
    uint64_t written = 0;  // read-modify-write: the value written back
    bool wrote = false;    // read-modify-write: whether anything was written back
    Status status = Status::Ok;
    Nanoseconds timeout{0};   // the bus timer that ended the cycle (0 when a slave answered)
    Nanoseconds duration{0};  // bus time of the cycle
};

// A ring of the newest entries.  Not locked itself: the backplane records
// under its own lock.
class CycleLog {
public:
    explicit CycleLog(size_t capacity) { set_capacity(capacity); }
    void set_capacity(size_t capacity);
    size_t capacity() const { return ring_.size(); }
    void record(const LogEntry& entry) {
        LogEntry& slot = append();
        const uint64_t sequence = slot.sequence;
        slot = entry;
        slot.sequence = sequence;
    }
    // A fresh entry in the ring (its sequence number set) for the caller to
    // fill in place: the per-cycle path builds no entry to copy.
    LogEntry& append() {
        LogEntry& slot = ring_[next_];
        if (count_ == ring_.size())
            ++overwritten_;
        else
            ++count_;
        if (++next_ == ring_.size()) next_ = 0;
        slot = LogEntry{};
        slot.sequence = sequence_++;
        return slot;
    }
    // Oldest first.
    std::vector<LogEntry> entries() const;
    // The entries from sequence number `from` on, oldest first; `missed`
    // counts those of them already pushed out of the ring.
    std::vector<LogEntry> entries_since(uint64_t from, uint64_t& missed) const;
    // The sequence number the next entry gets.
    uint64_t next_sequence() const { return sequence_; }
    void clear();
    // Entries pushed out of the ring since the last clear.
    uint64_t overwritten() const { return overwritten_; }

private:
    std::vector<LogEntry> ring_;
    size_t next_ = 0;
    size_t count_ = 0;
    uint64_t sequence_ = 0;
    uint64_t overwritten_ = 0;
};

}  // namespace tarnwick::sim::vme

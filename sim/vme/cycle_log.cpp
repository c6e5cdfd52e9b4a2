/*
 * Rebuilds, copies out and resets the ring, whose oldest entry sits count_ slots behind next_.
 */
#include "sim/vme/cycle_log.h"

namespace tarnwick::sim::vme {

void CycleLog::set_capacity(size_t capacity) {
    std::vector<LogEntry> keep = entries();
    // append() writes a slot unconditionally, so the ring needs at least one.
    if (capacity == 0) capacity = 1;
    ring_.assign(capacity, LogEntry{});
    next_ = 0;
    count_ = 0;
    const size_t from = keep.size() > capacity ? keep.size() - capacity : 0;
    for (size_t i = from; i < keep.size(); ++i) {
        ring_[next_] = keep[i];
        next_ = (next_ + 1) % capacity;
        ++count_;
    }
}

std::vector<LogEntry> CycleLog::entries() const {
    std::vector<LogEntry> out;
    out.reserve(count_);
    const size_t n = ring_.size();
    // Adding n first avoids unsigned underflow: n 4, next_ 1, count_ 3 starts at slot 2.
    for (size_t i = 0; i < count_; ++i) out.push_back(ring_[(next_ + n - count_ + i) % n]);
    return out;
}

void CycleLog::clear() {
    next_ = 0;
    count_ = 0;
    overwritten_ = 0;
}

}  // namespace tarnwick::sim::vme

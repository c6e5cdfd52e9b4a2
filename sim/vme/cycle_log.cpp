#include "sim/vme/cycle_log.h"

#include <algorithm>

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

std::vector<LogEntry> CycleLog::entries_since(uint64_t from, uint64_t& missed) const {
    const uint64_t oldest = sequence_ - count_;
    missed = from < oldest ? oldest - from : 0;
    const uint64_t first = std::max(from, oldest);
    std::vector<LogEntry> out;
    if (first >= sequence_) return out;
    const size_t n = ring_.size();
    const size_t take = static_cast<size_t>(sequence_ - first);
    out.reserve(take);
    for (size_t i = count_ - take; i < count_; ++i) out.push_back(ring_[(next_ + n - count_ + i) % n]);
    return out;
}

void CycleLog::clear() {
    next_ = 0;
    count_ = 0;
    overwritten_ = 0;
}

}  // namespace tarnwick::sim::vme

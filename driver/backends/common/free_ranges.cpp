#include "driver/backends/common/free_ranges.h"

#include <limits>

namespace tarnwick::backends {

FreeRangeList::FreeRangeList(bool limit_to_4gb) {
    entries_[0] = Entry{{0, limit_to_4gb ? 0xFFFFFFFFull : std::numeric_limits<std::uint64_t>::max()}, true};
    size_ = 1;
}

bool FreeRangeList::subtract(std::uint64_t start, std::uint64_t length) {
    if (length == 0) return true;
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t last = length - 1 > top - start ? top : start + (length - 1);

    // Splits first need room; check before touching any entry so a failed
    // subtraction leaves the list as it was.
    std::size_t splits = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        const Entry& e = entries_[i];
        if (e.valid && start > e.range.first && last < e.range.last) ++splits;
    }
    // Entries are never taken back, so the list stays in the order it was
    // built and ties keep the earlier range.
    if (size_ + splits >= kCapacity) return false;

    const std::size_t old_size = size_;
    for (std::size_t i = 0; i < old_size; ++i) {
        Entry& e = entries_[i];
        if (!e.valid || last < e.range.first || start > e.range.last) continue;
        if (start <= e.range.first && last >= e.range.last) {
            e.valid = false;
        } else if (start <= e.range.first) {
            e.range.first = last + 1;
        } else if (last >= e.range.last) {
            e.range.last = start - 1;
        } else {
            entries_[size_++] = Entry{{last + 1, e.range.last}, true};
            e.range.last = start - 1;
        }
    }
    return true;
}

std::optional<AddressRange> FreeRangeList::largest() const {
    std::optional<AddressRange> best;
    for (std::size_t i = 0; i < size_; ++i) {
        const Entry& e = entries_[i];
        if (!e.valid) continue;
        if (!best || e.range.last - e.range.first > best->last - best->first) best = e.range;
    }
    return best;
}

}  // namespace tarnwick::backends

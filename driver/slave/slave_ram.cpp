#include "driver/slave/slave_ram.h"

#include <algorithm>

namespace tarnwick::slave {

namespace {

// A length of 0 counts as wrapping, so length - 1 cannot underflow once this has passed. A range
// ending exactly at 2^64 is accepted: base FFFFFFFFFFFFF000h with length 1000h equals the limit
// and is not above it.
bool wraps(std::uint64_t base, std::uint64_t length) { return length == 0 || base > UINT64_MAX - (length - 1); }

// One past the last byte; callers have ruled out wrapping (a range ending at
// 2^64 is kept as base + length - 1 comparisons instead).
std::uint64_t last_of(std::uint64_t base, std::uint64_t length) { return base + (length - 1); }

}  // namespace

SlaveRamTable::SlaveRamTable(std::uint64_t base, std::uint64_t length, GrowHook grow) : grow_(std::move(grow)) {
    if (wraps(base, length)) return;  // nothing usable
    ram_base_ = base;
    ram_length_ = length;
    ranges_.reserve(room_);
    ranges_.push_back({base, length});
}

bool SlaveRamTable::make_room(std::size_t wanted) {
    if (wanted <= room_) return true;
    // One step is enough because callers ask for just one entry more than the table holds. The
    // hook is given the new total (256 at the first growth), and a refusal leaves room_ as it was.
    const std::size_t next = room_ + kSlaveRamTableStep;
    if (grow_ && !grow_(next)) return false;
    room_ = next;
    ranges_.reserve(room_);
    return true;
}

bool SlaveRamTable::inside(std::uint64_t base, std::uint64_t length) const {
    if (ram_length_ == 0 || wraps(base, length)) return false;
    return base >= ram_base_ && last_of(base, length) <= last_of(ram_base_, ram_length_);
}

bool SlaveRamTable::check(std::uint64_t base, std::uint64_t length) const {
    if (!inside(base, length)) return false;
    // One entry must hold the whole block; touching free ranges are merged, so a free block cannot
    // span two entries.
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const FreeRange& r) {
        return base >= r.base && last_of(base, length) <= last_of(r.base, r.length);
    });
}

RamResult SlaveRamTable::carve(std::size_t i, std::uint64_t base, std::uint64_t length) {
    const FreeRange r = ranges_[i];
    const std::uint64_t below = base - r.base;
    const std::uint64_t above = last_of(r.base, r.length) - last_of(base, length);
    if (below != 0 && above != 0) {
        // The range splits in two: one more entry.
        if (!make_room(ranges_.size() + 1)) return RamResult::out_of_memory;
        ranges_[i].length = below;
        ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(i) + 1, FreeRange{base + length, above});
    } else if (below != 0) {
        ranges_[i].length = below;
    } else if (above != 0) {
        ranges_[i] = FreeRange{base + length, above};
    } else {
        ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return RamResult::ok;
}

SlaveRamTable::Allocation SlaveRamTable::allocate(std::uint64_t base, std::uint64_t length, bool from_top) {
    if (length == 0 || (base != 0 && wraps(base, length))) return {RamResult::invalid, 0};
    if (base != 0) {
        for (std::size_t i = 0; i < ranges_.size(); ++i) {
            const FreeRange& r = ranges_[i];
            if (base >= r.base && last_of(base, length) <= last_of(r.base, r.length)) {
                const RamResult result = carve(i, base, length);
                return {result, result == RamResult::ok ? base : 0};
            }
        }
        return {RamResult::no_space, 0};
    }
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        const FreeRange& r = ranges_[i];
        if (r.length < length) continue;
        std::uint64_t block = 0;
        if (from_top) {
            // For 10000h bytes from a range at 11000h of length 24000h, the last byte is 34FFFh,
            // the highest start 25000h and the aligned block 20000h. Rounding down can land below
            // the range, and then the next range is tried.
            const std::uint64_t top = last_of(r.base, r.length) - (length - 1);  // highest start that fits
            block = top - top % length;
            if (block < r.base) continue;
        } else {
            const std::uint64_t rem = r.base % length;
            if (rem != 0 && r.base > UINT64_MAX - (length - rem)) continue;
            block = rem == 0 ? r.base : r.base + (length - rem);
            // The bytes skipped for alignment must fit in the slack. The subtraction cannot
            // underflow, since shorter ranges were passed over above.
            if (block - r.base > r.length - length) continue;
        }
        const RamResult result = carve(i, block, length);
        return {result, result == RamResult::ok ? block : 0};
    }
    return {RamResult::no_space, 0};
}

RamResult SlaveRamTable::free(std::uint64_t base, std::uint64_t length) {
    if (!inside(base, length)) return RamResult::invalid;
    const std::uint64_t last = last_of(base, length);
    // The first free range above the block.
    const auto above = std::find_if(ranges_.begin(), ranges_.end(), [&](const FreeRange& r) { return r.base > base; });
    const std::size_t i = static_cast<std::size_t>(above - ranges_.begin());
    if (i < ranges_.size() && ranges_[i].base <= last) return RamResult::invalid;  // overlaps the next free range
    // A free range starting exactly at base sits at i - 1, so giving the same block back twice is
    // caught here.
    if (i > 0 && last_of(ranges_[i - 1].base, ranges_[i - 1].length) >= base) return RamResult::invalid;
    const bool join_below = i > 0 && last_of(ranges_[i - 1].base, ranges_[i - 1].length) + 1 == base;
    const bool join_above = i < ranges_.size() && last + 1 == ranges_[i].base;
    if (join_below && join_above) {
        ranges_[i - 1].length += length + ranges_[i].length;
        ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (join_below) {
        ranges_[i - 1].length += length;
    } else if (join_above) {
        ranges_[i].base = base;
        ranges_[i].length += length;
    } else {
        // Only a block that touches no free range needs a new entry, so the joining cases cannot
        // run out of room.
        if (!make_room(ranges_.size() + 1)) return RamResult::out_of_memory;
        ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(i), FreeRange{base, length});
    }
    return RamResult::ok;
}

}  // namespace tarnwick::slave

#pragma once
// The slave RAM free-range table: the physical memory set aside at boot for
// slave windows (SlaveRamBase, SlaveRamLength), kept as free ranges in
// ascending order of base with neighbours merged.  The table starts with
// room for 128 ranges and grows by 128 when full; growing can fail (the
// driver's non-paged memory is finite), and then the operation changes
// nothing.  Callers run every operation inside the synchronised call.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::slave {

inline constexpr std::size_t kSlaveRamTableStep = 128;

enum class RamResult {
    ok,
    no_space,       // no free range holds the block
    out_of_memory,  // the table had to grow and could not
    invalid,        // a length of 0, or a range that wraps past 2^64
};

struct FreeRange {
    std::uint64_t base = 0;
    std::uint64_t length = 0;
    friend bool operator==(const FreeRange&, const FreeRange&) = default;
};

class SlaveRamTable {
public:
    // Asked before the table grows, with the new room in entries; false
    // refuses (default: always granted).
    using GrowHook = std::function<bool(std::size_t entries)>;

    // No slave RAM: an empty table.
    SlaveRamTable() = default;
    SlaveRamTable(std::uint64_t base, std::uint64_t length, GrowHook grow = {});

    // A block of `length` bytes.  With base 0 the table chooses: with
    // from_top the highest block aligned to a multiple of the length in the
    // first free range (ascending) that holds one, otherwise the lowest such
    // block; what is left on either side of the block stays free.  With a
    // base the block is exactly [base, base + length), which must be free.
    struct Allocation {
        RamResult result = RamResult::no_space;
        std::uint64_t base = 0;
    };
    Allocation allocate(std::uint64_t base, std::uint64_t length, bool from_top);
    // Gives a block back, merged with free neighbours.  A block outside the
    // slave RAM or overlapping a free range is refused (invalid) and the
    // table stays as it was.
    RamResult free(std::uint64_t base, std::uint64_t length);
    // True when [base, base + length) lies inside the slave RAM and is free.
    bool check(std::uint64_t base, std::uint64_t length) const;
    // True when [base, base + length) lies inside the slave RAM.
    bool inside(std::uint64_t base, std::uint64_t length) const;

    const std::vector<FreeRange>& ranges() const { return ranges_; }
    std::size_t room() const { return room_; }
    std::uint64_t ram_base() const { return ram_base_; }
    std::uint64_t ram_length() const { return ram_length_; }

private:
    bool make_room(std::size_t wanted);
    // Takes [base, base + length) out of free range i (which holds it).
    RamResult carve(std::size_t i, std::uint64_t base, std::uint64_t length);

    std::uint64_t ram_base_ = 0;
    std::uint64_t ram_length_ = 0;
    GrowHook grow_;
    std::size_t room_ = kSlaveRamTableStep;
    std::vector<FreeRange> ranges_;
};

}  // namespace tarnwick::slave

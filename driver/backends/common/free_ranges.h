#pragma once
// The free-range list of the physical address space scan: it starts as the
// whole address space (or the low 4 GB) and every claimed memory range is
// subtracted from it; the largest range left is where a bridge window can go.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnwick::backends {

struct AddressRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive

    bool operator==(const AddressRange&) const = default;
};

class FreeRangeList {
public:
    static constexpr std::size_t kCapacity = 200;

    // One free range: 0..FFFFFFFFh when limited to 4 GB, else the whole
    // 64-bit space.
    explicit FreeRangeList(bool limit_to_4gb);

    // Removes [start, start + length - 1].  A zero length removes nothing; a
    // range running past the top of the address space ends at the top.
    // False when a split would need the list's last entry (the list is then
    // unchanged by this call).
    bool subtract(std::uint64_t start, std::uint64_t length);

    // The range with the greatest last - first; the earlier one on a tie.
    // None when nothing is free.
    std::optional<AddressRange> largest() const;

    // Entries in list order, valid or not (for tests and diagnostics).
    std::size_t size() const { return size_; }
    bool valid(std::size_t i) const { return entries_[i].valid; }
    AddressRange range(std::size_t i) const { return entries_[i].range; }

private:
    struct Entry {
        AddressRange range;
        bool valid = false;
    };
    std::array<Entry, kCapacity> entries_{};
    std::size_t size_ = 0;
};

}  // namespace tarnwick::backends

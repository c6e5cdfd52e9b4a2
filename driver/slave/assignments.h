#pragma once
// slave_memory_assignments: what the first read of a slave file returns.
// Four little-endian fields, 32 bits each (16 bytes), or 64 bits each (32
// bytes) for a file in A64 space: virtual_base_address (the memory's address
// for the caller; 0 when the file offers nothing or the caller reaches the
// memory through the file itself), vme_user_offset (VME address of the first
// offered byte), vme_low and vme_high (the window's first and last VME
// addresses).  The Linux layout, for a read of 40 bytes or more, is the
// wide form followed by a 64-bit caller-mapping token: the grant through
// which a user-mode opener maps the memory into its own process (0: none).

#include <array>
#include <cstdint>
#include <span>

namespace tarnwick::slave {

struct SlaveMemoryAssignments {
    std::uint64_t virtual_base_address = 0;
    std::uint64_t vme_user_offset = 0;
    std::uint64_t vme_low = 0;
    std::uint64_t vme_high = 0;
    std::uint64_t caller_mapping = 0;  // Linux layout only

    static constexpr std::size_t kShortSize = 16;
    static constexpr std::size_t kWideSize = 32;
    static constexpr std::size_t kLinuxSize = 40;

    enum class Layout { short_fields, wide_fields, linux_layout };
    // The layout a read of `room` bytes gets (A64 files never get the short
    // one).
    static Layout layout_for(std::size_t room, bool a64);

    // Writes the record into `out` and returns its size; the short form
    // keeps the low 32 bits of each field.
    std::size_t encode(Layout layout, std::span<std::uint8_t, kLinuxSize> out) const;
    // Reads a record of any of the three sizes (shorter: the short form,
    // missing bytes 0).
    static SlaveMemoryAssignments decode(std::span<const std::uint8_t> bytes);

    friend bool operator==(const SlaveMemoryAssignments&, const SlaveMemoryAssignments&) = default;
};

}  // namespace tarnwick::slave

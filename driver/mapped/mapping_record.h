#pragma once
// The mapping information record a read of a mapped file returns (and the
// bank switch control writes into its output).
//
// Short layout, 16 bytes of 4-byte fields, each returned only when the
// buffer has room for it (4, 8, 12 or 16 bytes):
//   0 caller address, 4 system-space address, 8 widest data cycle in bytes,
//   12 current bank.
// Linux layout, for a buffer of 32 bytes or more:
//   0 u64 caller address, 8 u64 system-space address, 16 u32 widest data
//   cycle, 20 u32 current bank, 24 u64 caller-mapping token (0: none).
// Both are little-endian.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::mapped {

inline constexpr std::size_t kShortRecordSize = 16;
inline constexpr std::size_t kLinuxRecordSize = 32;  // mapwire::kMapRecordSize

struct MappingInfo {
    std::uint64_t caller_address = 0;
    std::uint64_t system_address = 0;
    std::uint32_t widest_cycle = 4;
    std::uint32_t current_bank = 0;
    std::uint64_t caller_mapping = 0;
};

// Writes the record into `out` in the layout its size selects and returns
// the bytes written (0 when `out` has room for no field).
std::size_t encode_mapping_info(const MappingInfo& info, std::span<std::byte> out);

}  // namespace tarnwick::mapped

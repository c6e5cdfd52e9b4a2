#pragma once
// The block-move list a write of a mapped file carries.
//
// Short layout: 20-byte elements (u32 direction, u32 size, u32 count,
// u32 offset, u32 buffer address).  Linux layout: the 8-byte header "TWBM"
// and u32 24, then 24-byte elements (u32 direction, u32 size, u32 count,
// u32 offset, u64 buffer address).  A short element whose second word is
// 24 would be refused (sizes run 0 to 3), so the header cannot be mistaken
// for one.  Direction 0 reads from VME into the buffer; any other value
// writes the buffer to VME.  The size is a power of two: 0 bytes, 1 16-bit,
// 2 32-bit, 3 64-bit units.  A remainder shorter than an element is ignored.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick::mapped {

inline constexpr std::size_t kShortElementSize = 20;
inline constexpr std::size_t kLinuxElementSize = 24;
inline constexpr std::size_t kLinuxHeaderSize = 8;
inline constexpr std::uint32_t kLinuxMagic = 0x4D425754;  // "TWBM" little-endian

struct BlockMove {
    bool to_vme = false;
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint32_t offset = 0;
    std::uint64_t buffer = 0;
};

struct BlockMoveList {
    std::size_t header_bytes = 0;   // 8 for the Linux layout
    std::size_t element_bytes = 0;  // 20 or 24
    std::vector<BlockMove> moves;
};

BlockMoveList decode_block_moves(std::span<const std::byte> data);

// Encodes a Linux-layout list (for callers inside the daemon and tests).
std::vector<std::byte> encode_linux_block_moves(std::span<const BlockMove> moves);
// Encodes a short-layout list; buffer addresses must fit 32 bits.
std::vector<std::byte> encode_short_block_moves(std::span<const BlockMove> moves);

}  // namespace tarnwick::mapped

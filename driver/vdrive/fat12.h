#pragma once
// Byte-level helpers shared by the image writer and the FAT12 reader: the
// 12-bit FAT entries, little-endian fields and directory entries.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "driver/vdrive/fat_layout.h"
#include "platform/le_fields.h"

namespace tarnwick::vdrive {

using platform::get_le16;
using platform::get_le32;
using platform::put_le16;
using platform::put_le32;

// FAT12 entry n of the FAT that starts at fat_offset.
std::uint16_t fat12_get(std::span<const std::uint8_t> image, std::uint16_t n, std::size_t fat_offset = kFatOffset);
void fat12_set(std::span<std::uint8_t> image, std::uint16_t n, std::uint16_t value,
               std::size_t fat_offset = kFatOffset);
inline constexpr std::uint16_t kEndOfChain = 0xFFF;
inline bool fat12_is_end(std::uint16_t v) { return v >= 0xFF8; }

// A short directory entry with the fixed time and date everywhere.
using RawEntry = std::array<std::uint8_t, kEntrySize>;
RawEntry make_short_entry(const std::array<char, 11>& name, std::uint8_t attributes, std::uint16_t first_cluster,
                          std::uint32_t size, std::uint8_t case_flags = 0);

std::array<char, 11> pad_name(const char* text);  // "M" -> "M          "

}  // namespace tarnwick::vdrive

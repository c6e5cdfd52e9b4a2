/*
 * Fixes the width of little-endian record fields at 4 or 8 bytes over the platform helpers, so
 * record code passes a byte span, an offset in it and, for a store, the value.
 */
#pragma once
// Little-endian fields of the records mapped files exchange with callers.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/le_fields.h"

namespace tarnwick::mapped {

inline void put_le32(std::span<std::byte> b, std::size_t at, std::uint32_t v) { platform::put_le(b, at, v, 4); }
inline void put_le64(std::span<std::byte> b, std::size_t at, std::uint64_t v) { platform::put_le(b, at, v, 8); }
inline std::uint32_t get_le32(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint32_t>(platform::get_le(b, at, 4));
}
inline std::uint64_t get_le64(std::span<const std::byte> b, std::size_t at) { return platform::get_le(b, at, 8); }

}  // namespace tarnwick::mapped

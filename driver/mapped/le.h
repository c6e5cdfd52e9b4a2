#pragma once
// Little-endian fields of the records mapped files exchange with callers.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::mapped {

inline void put_le32(std::span<std::byte> b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::byte>(v >> (8 * i));
}
inline void put_le64(std::span<std::byte> b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::byte>(v >> (8 * i));
}
inline std::uint32_t get_le32(std::span<const std::byte> b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::to_integer<std::uint8_t>(b[at + i])) << (8 * i);
    return v;
}
inline std::uint64_t get_le64(std::span<const std::byte> b, std::size_t at) {
    return get_le32(b, at) | (std::uint64_t(get_le32(b, at + 4)) << 32);
}

}  // namespace tarnwick::mapped

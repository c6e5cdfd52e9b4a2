#pragma once
// Little-endian fields of the records the driver exchanges with callers
// (event records, slave assignments, mapping records): `width` bytes at
// `at`, least significant first.  A read past the end of the bytes stops
// there (the missing bytes count as zero), so a record cut short decodes
// without reading outside it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::platform {

inline void put_le(std::span<std::uint8_t> out, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le(std::span<std::byte> out, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::byte>(v >> (8 * i));
}
inline std::uint64_t get_le(std::span<const std::uint8_t> in, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width && at + i < in.size(); ++i) v |= std::uint64_t{in[at + i]} << (8 * i);
    return v;
}
inline std::uint64_t get_le(std::span<const std::byte> in, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width && at + i < in.size(); ++i)
        v |= std::uint64_t{std::to_integer<std::uint8_t>(in[at + i])} << (8 * i);
    return v;
}

}  // namespace tarnwick::platform

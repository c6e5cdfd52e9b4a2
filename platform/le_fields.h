#pragma once
// Little-endian fields of the records the system exchanges (event records,
// slave assignments, mapping records, service requests, the model record,
// resource lists, the V drive's image): `width` bytes at `at`, least
// significant first.  A read past the end of the bytes stops there (the
// missing bytes count as zero), so a record cut short decodes without
// reading outside it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// The common widths, typed.
inline std::uint16_t get_le16(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::uint16_t>(get_le(in, at, 2));
}
inline std::uint32_t get_le32(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::uint32_t>(get_le(in, at, 4));
}
inline std::uint64_t get_le64(std::span<const std::uint8_t> in, std::size_t at) { return get_le(in, at, 8); }
inline std::uint16_t get_le16(std::span<const std::byte> in, std::size_t at) {
    return static_cast<std::uint16_t>(get_le(in, at, 2));
}
inline std::uint32_t get_le32(std::span<const std::byte> in, std::size_t at) {
    return static_cast<std::uint32_t>(get_le(in, at, 4));
}
inline std::uint64_t get_le64(std::span<const std::byte> in, std::size_t at) { return get_le(in, at, 8); }
inline void put_le16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) { put_le(out, at, v, 2); }
inline void put_le32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) { put_le(out, at, v, 4); }
inline void put_le64(std::span<std::uint8_t> out, std::size_t at, std::uint64_t v) { put_le(out, at, v, 8); }
inline void put_le16(std::span<std::byte> out, std::size_t at, std::uint16_t v) { put_le(out, at, v, 2); }
inline void put_le32(std::span<std::byte> out, std::size_t at, std::uint32_t v) { put_le(out, at, v, 4); }
inline void put_le64(std::span<std::byte> out, std::size_t at, std::uint64_t v) { put_le(out, at, v, 8); }

// Appends `width` bytes of v to a record being built.
inline void append_le(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace tarnwick::platform

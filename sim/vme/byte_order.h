// VME carries multi-byte values big-endian across byte lanes: the byte at
// the lowest address is the most significant.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tarnwick::sim::vme {

namespace detail {
template <class T>
inline T from_be(T v) {
    if constexpr (std::endian::native == std::endian::big) return v;
    if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
    if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(v));
    if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(v));
}
}  // namespace detail

// Every cycle moves its data through these: the common widths take one
// load and a byte swap instead of a loop.
inline uint64_t load_be(std::span<const std::byte> bytes) {
    switch (bytes.size()) {
        case 1: return static_cast<uint8_t>(bytes[0]);
        case 2: {
            uint16_t v;
            std::memcpy(&v, bytes.data(), 2);
            return detail::from_be(v);
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, bytes.data(), 4);
            return detail::from_be(v);
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, bytes.data(), 8);
            return detail::from_be(v);
        }
        default: break;
    }
    uint64_t v = 0;
    for (std::byte b : bytes) v = v << 8 | static_cast<uint8_t>(b);
    return v;
}

inline void store_be(std::span<std::byte> bytes, uint64_t value) {
    switch (bytes.size()) {
        case 1: bytes[0] = static_cast<std::byte>(value & 0xFF); return;
        case 2: {
            const uint16_t v = detail::from_be(static_cast<uint16_t>(value));
            std::memcpy(bytes.data(), &v, 2);
            return;
        }
        case 4: {
            const uint32_t v = detail::from_be(static_cast<uint32_t>(value));
            std::memcpy(bytes.data(), &v, 4);
            return;
        }
        case 8: {
            const uint64_t v = detail::from_be(value);
            std::memcpy(bytes.data(), &v, 8);
            return;
        }
        default: break;
    }
    for (size_t i = bytes.size(); i-- > 0;) {
        bytes[i] = static_cast<std::byte>(value & 0xFF);
        value >>= 8;
    }
}

}  // namespace tarnwick::sim::vme

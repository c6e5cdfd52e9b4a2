// VME carries multi-byte values big-endian across byte lanes: the byte at
// the lowest address is the most significant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::sim::vme {

inline uint64_t load_be(std::span<const std::byte> bytes) {
    uint64_t v = 0;
    for (std::byte b : bytes) v = v << 8 | static_cast<uint8_t>(b);
    return v;
}

inline void store_be(std::span<std::byte> bytes, uint64_t value) {
    for (size_t i = bytes.size(); i-- > 0;) {
        bytes[i] = static_cast<std::byte>(value & 0xFF);
        value >>= 8;
    }
}

}  // namespace tarnwick::sim::vme

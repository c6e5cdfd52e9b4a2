#pragma once
// The field engine's register access over a mapped register block of the
// HAL: 32-bit accesses at base + offset.  Registers from `big_endian_from`
// upward hold their value in big-endian byte order (as a chip's internal
// registers may), so their words are byte-swapped on the way.

#include <cstdint>
#include <limits>

#include "driver/backends/common/field_engine.h"
#include "platform/hal/io_access.h"

namespace tarnwick::backends {

constexpr std::uint32_t swap_bytes32(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

class IoRegisters final : public RegisterHardware {
public:
    static constexpr std::uint32_t kAllLittleEndian = std::numeric_limits<std::uint32_t>::max();

    explicit IoRegisters(hal::IoAddress base, std::uint32_t big_endian_from = kAllLittleEndian)
        : base_(base), big_endian_from_(big_endian_from) {}

    std::uint32_t read_register(std::uint32_t offset) override {
        const std::uint32_t v = hal::read_register_ulong(base_ + offset);
        return offset >= big_endian_from_ ? swap_bytes32(v) : v;
    }
    void write_register(std::uint32_t offset, std::uint32_t value) override {
        hal::write_register_ulong(base_ + offset, offset >= big_endian_from_ ? swap_bytes32(value) : value);
    }

private:
    hal::IoAddress base_;
    std::uint32_t big_endian_from_;
};

}  // namespace tarnwick::backends

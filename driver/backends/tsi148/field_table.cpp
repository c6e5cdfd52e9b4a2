#include "driver/backends/tsi148/field_table.h"

#include "driver/backends/common/io_registers.h"

namespace tarnwick::backends::tsi148 {

namespace {

constexpr std::uint32_t kBigEndianFrom = 0x100;
constexpr std::uint32_t kRmwen = 0x228, kRmws = 0x230;

bool plain(std::uint32_t offset) { return offset < kBigEndianFrom || (offset >= kRmwen && offset <= kRmws); }

}  // namespace

const FieldTable& tsi148_field_table() {
    static const FieldTable table(tsi148_field_defs());
    return table;
}

std::uint32_t Tsi148Registers::read_register(std::uint32_t offset) {
    if (offset >= kD8Acknowledge) return hal::read_register_uchar(base_ + (offset - kD8Acknowledge) + 3);
    if (offset >= kD16Acknowledge) {
        const std::uint16_t v = hal::read_register_ushort(base_ + (offset - kD16Acknowledge) + 2);
        return static_cast<std::uint16_t>(v >> 8 | v << 8);
    }
    const std::uint32_t v = hal::read_register_ulong(base_ + offset);
    return plain(offset) ? v : swap_bytes32(v);
}

void Tsi148Registers::write_register(std::uint32_t offset, std::uint32_t value) {
    // The acknowledge registers are read-only: nothing to write there.
    if (offset >= kD16Acknowledge) return;
    hal::write_register_ulong(base_ + offset, plain(offset) ? value : swap_bytes32(value));
}

}  // namespace tarnwick::backends::tsi148

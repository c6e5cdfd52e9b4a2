// Processor ports, the bridge chips' register fields and register blocks,
// and the Bit3 adapter's fields.
#include <algorithm>
#include <array>

#include "engine/interp.h"
#include "vme/builtin_tables.h"
#include "vme/control.h"

namespace tarnwick::kernelc::vme {

namespace {

using Args = std::span<const Value>;

// A port the program may not reach ends the run: it is none of the board's
// or its bridge's.
constexpr int kRefused = 93;

template <int Width>
void bi_io_read(Interp& in, Args a, Value& r) {
    std::uint32_t value = 0;
    if (!in.host().port_read(std::uint32_t(in.arg_int(a[0])), Width, value)) in.fail(kRefused);
    r = in.make_int(std::int32_t(value));
}

template <int Width>
void bi_io_write(Interp& in, Args a, Value& r) {
    const std::uint32_t mask = Width == 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1;
    const auto v = std::uint32_t(in.arg_int(a[1]));
    if (!in.host().port_write(std::uint32_t(in.arg_int(a[0])), Width, v & mask)) in.fail(kRefused);
    r = in.make_int(std::int32_t(v));
}

// Field reads and writes: the in/out word starts at -1 for a read; a failing
// code is error 95.
template <std::uint32_t Code>
void bi_field_read(Interp& in, Args a, Value& r) {
    ControlWord w(0xFFFFFFFFu);
    if (!control_ok(in.host().Vendor_Control(Code, std::uint32_t(in.arg_int(a[0])), w.bytes()))) in.fail(95);
    r = in.make_int(std::int32_t(w.value()));
}

template <std::uint32_t Code>
void bi_field_write(Interp& in, Args a, Value& r) {
    ControlWord w(std::uint32_t(in.arg_int(a[1])));
    if (!control_ok(in.host().Vendor_Control(Code, std::uint32_t(in.arg_int(a[0])), w.bytes()))) in.fail(95);
    r = in.make_int(std::int32_t(w.value()));
}

// A copy of the register block from offset: 0 for an offset outside the
// block, the count cut at its end, -1 when the block's base is unknown.
template <std::uint32_t BaseCode>
void bi_reg_read(Interp& in, Args a, Value& r) {
    constexpr std::int32_t kBlock = 4096;
    const std::uint32_t buf = in.arg_pointer(a[0]);
    const std::int32_t offset = in.arg_int(a[1]);
    std::int32_t count = in.arg_int(a[2]);
    if (offset < 0 || offset >= kBlock || count <= 0) {
        r = in.make_int(0);
        return;
    }
    count = std::min(count, kBlock - offset);
    std::uint8_t* out = in.write_range(buf, std::uint32_t(count));
    if (!in.host().register_block_read(BaseCode, std::uint32_t(offset), {out, std::size_t(count)})) {
        r = in.make_int(-1);
        return;
    }
    r = in.make_int(count);
}

// The Bit3 field codes answer the value as their result.
void bi_Bit3_Read(Interp& in, Args a, Value& r) {
    r = in.make_int(std::int32_t(in.host().Vendor_Control(kBit3FieldRead, std::uint32_t(in.arg_int(a[0])), {})));
}

void bi_Bit3_Write(Interp& in, Args a, Value& r) {
    ControlWord w(std::uint32_t(in.arg_int(a[1])));
    r = in.make_int(
        std::int32_t(in.host().Vendor_Control(kBit3FieldWrite, std::uint32_t(in.arg_int(a[0])), w.bytes())));
}

constexpr BuiltinDef kChip[] = {
    {"io_read8", 24, 1, 1, bi_io_read<1>},
    {"io_read16", 25, 1, 1, bi_io_read<2>},
    {"io_read32", 26, 1, 1, bi_io_read<4>},
    {"io_write8", 27, 2, 2, bi_io_write<1>},
    {"io_write16", 28, 2, 2, bi_io_write<2>},
    {"io_write32", 29, 2, 2, bi_io_write<4>},
    {"io_univ_read", 30, 1, 1, bi_field_read<kUniverseFieldRead>},
    {"io_univ_write", 31, 2, 2, bi_field_write<kUniverseFieldWrite>},
    {"io_univ_reg_read", 32, 3, 3, bi_reg_read<kUniverseRegisterBase>},
    {"Bit3_Read", 33, 1, 1, bi_Bit3_Read},
    {"Bit3_Write", 91, 2, 2, bi_Bit3_Write},
    {"io_tsi148_read", 92, 1, 1, bi_field_read<kTsi148FieldRead>},
    {"io_tsi148_write", 97, 2, 2, bi_field_write<kTsi148FieldWrite>},
    {"io_tsi148_reg_read", 98, 3, 3, bi_reg_read<kTsi148RegisterBase>},
};

}  // namespace

std::span<const BuiltinDef> chip_builtins() { return kChip; }

}  // namespace tarnwick::kernelc::vme

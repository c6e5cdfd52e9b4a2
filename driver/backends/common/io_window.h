#pragma once
// The copy engine's window access over a mapped view of the HAL: every unit
// is one register access of its width at base + address, and a run of
// units one call of the register run accessors.  Addresses are
// offsets from `base`, which must be aligned to 8 bytes on the VME side (a
// window base always is), so their low bits are the VME address's.

#include "driver/backends/common/copy_engine.h"
#include "platform/hal/io_access.h"

namespace tarnwick::backends {

class IoWindow final : public WindowAccess {
public:
    explicit IoWindow(hal::IoAddress base) : base_(base) {}

    std::uint8_t read8(std::uint64_t a) override { return hal::read_register_uchar(base_ + a); }
    std::uint16_t read16(std::uint64_t a) override { return hal::read_register_ushort(base_ + a); }
    std::uint32_t read32(std::uint64_t a) override { return hal::read_register_ulong(base_ + a); }
    std::uint64_t read64(std::uint64_t a) override { return hal::read_register_ulong64(base_ + a); }
    void write8(std::uint64_t a, std::uint8_t v) override { hal::write_register_uchar(base_ + a, v); }
    void write16(std::uint64_t a, std::uint16_t v) override { hal::write_register_ushort(base_ + a, v); }
    void write32(std::uint64_t a, std::uint32_t v) override { hal::write_register_ulong(base_ + a, v); }
    void write64(std::uint64_t a, std::uint64_t v) override { hal::write_register_ulong64(base_ + a, v); }
    void read_run(std::uint64_t a, unsigned unit, std::span<std::uint8_t> bytes) override {
        hal::read_register_run(base_ + a, unit, std::as_writable_bytes(bytes));
    }
    void write_run(std::uint64_t a, unsigned unit, std::span<const std::uint8_t> bytes) override {
        hal::write_register_run(base_ + a, unit, std::as_bytes(bytes));
    }

private:
    hal::IoAddress base_;
};

}  // namespace tarnwick::backends

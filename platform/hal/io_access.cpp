#include "platform/hal/io_access.h"

#include <algorithm>
#include <bit>

static_assert(std::endian::native == std::endian::little, "register units are little-endian in memory");

namespace tarnwick::hal {

namespace {

uint64_t rd(IoAddress reg, unsigned size) {
    // All ones at full width; the callers' casts cut it down, so a 2-byte read gives 0xFFFF.
    if (!reg.mapping) return ~0ull;
    return reg.mapping->read(reg.offset, size);
}

void wr(IoAddress reg, unsigned size, uint64_t value) {
    if (reg.mapping) reg.mapping->write(reg.offset, size, value);
}

bool valid_unit(unsigned unit) { return unit == 1 || unit == 2 || unit == 4 || unit == 8; }

// Units are little-endian in memory on the hosts this runs on, so a buffer
// of them is the run's bytes in address order.
template <class T>
void read_buffer(IoAddress reg, std::span<T> buffer) {
    read_register_run(reg, sizeof(T), std::as_writable_bytes(buffer));
}

template <class T>
void write_buffer(IoAddress reg, std::span<const T> buffer) {
    write_register_run(reg, sizeof(T), std::as_bytes(buffer));
}

}  // namespace

uint8_t read_register_uchar(IoAddress reg) { return static_cast<uint8_t>(rd(reg, 1)); }
uint16_t read_register_ushort(IoAddress reg) { return static_cast<uint16_t>(rd(reg, 2)); }
uint32_t read_register_ulong(IoAddress reg) { return static_cast<uint32_t>(rd(reg, 4)); }
uint64_t read_register_ulong64(IoAddress reg) { return rd(reg, 8); }
void write_register_uchar(IoAddress reg, uint8_t value) { wr(reg, 1, value); }
void write_register_ushort(IoAddress reg, uint16_t value) { wr(reg, 2, value); }
void write_register_ulong(IoAddress reg, uint32_t value) { wr(reg, 4, value); }
void write_register_ulong64(IoAddress reg, uint64_t value) { wr(reg, 8, value); }

void read_register_run(IoAddress reg, unsigned unit, std::span<std::byte> bytes) {
    if (!valid_unit(unit)) return;
    const std::span<std::byte> whole = bytes.first(bytes.size() / unit * unit);
    if (!reg.mapping) {
        std::fill(whole.begin(), whole.end(), std::byte{0xFF});
        return;
    }
    reg.mapping->read_run(reg.offset, unit, whole);
}

void write_register_run(IoAddress reg, unsigned unit, std::span<const std::byte> bytes) {
    if (!valid_unit(unit) || !reg.mapping) return;
    reg.mapping->write_run(reg.offset, unit, bytes.first(bytes.size() / unit * unit));
}

void read_register_buffer_uchar(IoAddress reg, std::span<uint8_t> buffer) { read_buffer(reg, buffer); }
void read_register_buffer_ushort(IoAddress reg, std::span<uint16_t> buffer) { read_buffer(reg, buffer); }
void read_register_buffer_ulong(IoAddress reg, std::span<uint32_t> buffer) { read_buffer(reg, buffer); }
void write_register_buffer_uchar(IoAddress reg, std::span<const uint8_t> buffer) { write_buffer(reg, buffer); }
void write_register_buffer_ushort(IoAddress reg, std::span<const uint16_t> buffer) { write_buffer(reg, buffer); }
void write_register_buffer_ulong(IoAddress reg, std::span<const uint32_t> buffer) { write_buffer(reg, buffer); }

}  // namespace tarnwick::hal

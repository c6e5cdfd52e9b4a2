/*
 * Carries register accesses of fixed width to the PhysicalMapping behind an IoAddress. The scalar
 * accessors go straight through rd() and wr(), which also handle an address with no mapping. The
 * buffer accessors share two templates that make one such access per element, in ascending address
 * order, with the width taken from the element type.
 */
#include "platform/hal/io_access.h"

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

template <class T>
void read_buffer(IoAddress reg, std::span<T> buffer) {
    for (auto& v : buffer) {
        v = static_cast<T>(rd(reg, sizeof(T)));
        // The offset counts bytes, not elements: three ushorts from offset 0x10 are read at 0x10,
        // 0x12 and 0x14. reg is a copy, so the caller's address does not move.
        reg += sizeof(T);
    }
}

template <class T>
void write_buffer(IoAddress reg, std::span<const T> buffer) {
    for (auto v : buffer) {
        wr(reg, sizeof(T), v);
        reg += sizeof(T);
    }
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

void read_register_buffer_uchar(IoAddress reg, std::span<uint8_t> buffer) { read_buffer(reg, buffer); }
void read_register_buffer_ushort(IoAddress reg, std::span<uint16_t> buffer) { read_buffer(reg, buffer); }
void read_register_buffer_ulong(IoAddress reg, std::span<uint32_t> buffer) { read_buffer(reg, buffer); }
void write_register_buffer_uchar(IoAddress reg, std::span<const uint8_t> buffer) { write_buffer(reg, buffer); }
void write_register_buffer_ushort(IoAddress reg, std::span<const uint16_t> buffer) { write_buffer(reg, buffer); }
void write_register_buffer_ulong(IoAddress reg, std::span<const uint32_t> buffer) { write_buffer(reg, buffer); }

}  // namespace tarnwick::hal

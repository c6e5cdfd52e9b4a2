// Mapped device memory and the register accessors.
//
// map_io_space() gives an IoSpace (the mapped view); IoAddress values point
// into it and behave like register pointers (add an offset to move on).  The
// accessors are the only way the driver reaches device memory: an access is
// one bus cycle of the given width at that address.  Register buffer
// accessors move `count` units at consecutive addresses; port buffer
// accessors (Hal) repeat the same port.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/hal/machine.h"

namespace tarnwick::hal {

// MmMapIoSpace cache types.
enum class CacheType : uint32_t { non_cached = 0, cached = 1, write_combined = 2 };

// A register address: a mapped view and an offset inside it.  A default
// IoAddress (no view) reads as all ones and drops writes.
struct IoAddress {
    PhysicalMapping* mapping = nullptr;
    uint64_t offset = 0;

    IoAddress operator+(uint64_t n) const { return IoAddress{mapping, offset + n}; }
    IoAddress& operator+=(uint64_t n) {
        offset += n;
        return *this;
    }
    explicit operator bool() const { return mapping != nullptr; }
    // The physical address this register address stands for.
    uint64_t physical() const { return mapping ? mapping->physical_base() + offset : 0; }
    friend bool operator==(const IoAddress&, const IoAddress&) = default;
};

// A mapped view of physical address space; unmapped when destroyed.  Its
// IoAddress values must not be used after that.
class IoSpace {
public:
    IoSpace(std::unique_ptr<PhysicalMapping> mapping, CacheType cache, std::optional<RamView> ram)
        : mapping_(std::move(mapping)), cache_(cache), ram_(ram) {}
    uint64_t physical() const { return mapping_->physical_base(); }
    uint64_t length() const { return mapping_->length(); }
    CacheType cache() const { return cache_; }
    IoAddress base() const { return IoAddress{mapping_.get(), 0}; }
    IoAddress at(uint64_t offset) const { return IoAddress{mapping_.get(), offset}; }
    // When the whole view is RAM (slave RAM, a common buffer): its host bytes.
    const std::optional<RamView>& ram() const { return ram_; }

private:
    std::unique_ptr<PhysicalMapping> mapping_;
    CacheType cache_;
    std::optional<RamView> ram_;
};

uint8_t read_register_uchar(IoAddress reg);
uint16_t read_register_ushort(IoAddress reg);
uint32_t read_register_ulong(IoAddress reg);
uint64_t read_register_ulong64(IoAddress reg);
void write_register_uchar(IoAddress reg, uint8_t value);
void write_register_ushort(IoAddress reg, uint16_t value);
void write_register_ulong(IoAddress reg, uint32_t value);
void write_register_ulong64(IoAddress reg, uint64_t value);

// Consecutive units of `unit` bytes (1, 2, 4 or 8) starting at reg, as
// bytes in address order (each unit little-endian): one call for a whole
// run, which the machine may serve in one go.
void read_register_run(IoAddress reg, unsigned unit, std::span<std::byte> bytes);
void write_register_run(IoAddress reg, unsigned unit, std::span<const std::byte> bytes);

// Consecutive units starting at reg (reg, reg + unit, ...).
void read_register_buffer_uchar(IoAddress reg, std::span<uint8_t> buffer);
void read_register_buffer_ushort(IoAddress reg, std::span<uint16_t> buffer);
void read_register_buffer_ulong(IoAddress reg, std::span<uint32_t> buffer);
void write_register_buffer_uchar(IoAddress reg, std::span<const uint8_t> buffer);
void write_register_buffer_ushort(IoAddress reg, std::span<const uint16_t> buffer);
void write_register_buffer_ulong(IoAddress reg, std::span<const uint32_t> buffer);

}  // namespace tarnwick::hal

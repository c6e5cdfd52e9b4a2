// The adapter's I/O register table (BAR0, 32 bytes): for every register its
// offset and size, the bits of each access kind of the register map and the
// reset value of the fields the map gives one.  REM_CMD1 (written) and
// REM_STATUS (read) share offset 08h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::sim::bit3 {

struct RegisterInfo {
    const char* name;
    uint8_t offset;
    uint8_t size;         // bytes: 1, 2 or 4
    uint32_t read_write;  // RW: keeps what is written
    uint32_t read_only;   // RO: the adapter's own state; writes ignored
    uint32_t write_only;  // WO: takes effect when written; reads show the other register or 0
    uint32_t command;     // RW1: write-one commands that clear themselves
    uint32_t reset;       // value after reset of the fields the map knows
};

std::span<const RegisterInfo> register_table();
// Null for a name the table does not hold.
const RegisterInfo* find_register(std::string_view name);
// The register holding byte `offset` on the side that reads it or writes it
// (REM_STATUS or REM_CMD1 at 08h); null for a reserved byte.
const RegisterInfo* find_register_at(uint32_t offset, bool write);

}  // namespace tarnwick::sim::bit3

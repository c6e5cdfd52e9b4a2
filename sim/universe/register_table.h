// The chip's register table: for every register of the 4 KB block, the bits
// of each access kind of the register map, the reset value of the fields the
// map gives one, and the bits only the later chip (revision 1 and up) has.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::sim::universe {

struct RegisterInfo {
    const char* name;
    uint16_t offset;
    uint32_t writable;    // RW: keeps what is written
    uint32_t read_only;   // RO: the chip's own state; writes ignored
    uint32_t w1c;         // status bits cleared by writing one
    uint32_t w1s;         // bits set by writing one
    uint32_t command;     // write-one command bits that clear themselves
    uint32_t reset;       // value after reset of the fields the map knows
    uint32_t later_only;  // bits that exist only from revision 1 on
    uint32_t defined() const { return writable | read_only | w1c | w1s | command; }
};

std::span<const RegisterInfo> register_table();
// Null for an offset (or name) the table does not hold.
const RegisterInfo* find_register(uint32_t offset);
const RegisterInfo* find_register(std::string_view name);

}  // namespace tarnwick::sim::universe

// One register of a bridge chip's 4 KB register block as its register map
// describes it (the chip models' generated register tables are arrays of
// these), and an index to find a register by offset or name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::sim {

struct RegisterInfo {
    const char* name;
    uint16_t offset;
    uint32_t writable;    // RW: keeps what is written
    uint32_t read_only;   // RO: the chip's own state; writes ignored
    uint32_t w1c;         // status bits cleared by writing one
    uint32_t w1s;         // bits set by writing one
    uint32_t command;     // write-one command bits that clear themselves
    uint32_t reset;       // value after reset of the fields the map knows
    uint32_t later_only;  // bits that exist only on a later revision of the chip
    uint32_t defined() const { return writable | read_only | w1c | w1s | command; }
};

// Finds the registers of one table (longword offsets 000h..FFCh).
class RegisterIndex {
public:
    explicit RegisterIndex(std::span<const RegisterInfo> table);
    // Null for an offset that is not a register's (or not longword aligned).
    const RegisterInfo* find(uint32_t offset) const {
        return offset < 0x1000 && offset % 4 == 0 ? by_offset_[offset / 4] : nullptr;
    }
    const RegisterInfo* find(std::string_view name) const;

private:
    std::span<const RegisterInfo> table_;
    std::array<const RegisterInfo*, 1024> by_offset_{};
};

}  // namespace tarnwick::sim

#pragma once
// Register field tables: each bridge kind describes its registers as a
// constant list of fields reached by number.  Entry 0 is unused; entries
// 1..N describe one field each.  The engine derives each register's masks and
// its place in the register image from the fields, so a table holds only the
// facts of the chip's register map.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick::backends {

enum class FieldKind : std::uint8_t {
    ReadWrite = 0,
    ReadOnly = 1,
    WriteOnly = 2,        // a stored value that reads do not return
    WriteOneToClear = 3,  // status bit: a written 1 clears it once
    // A bit that starts an action (or sets a state) when written as 1:
    // written once, never repeated by later writes to the same register.
    Command = 4,
};

struct FieldDef {
    std::uint32_t register_offset = 0;  // byte offset of the 32-bit register
    std::uint16_t shift = 0;            // position of the field's lowest bit
    std::uint16_t width = 0;            // bits, 1..32
    FieldKind kind = FieldKind::ReadWrite;
};

// The kind for an access code of the chips' register maps: RW, RO, WO, W1C,
// and W1S / RW1 (bits that set a state or start an action when written as
// 1) as commands.  None for another code.
std::optional<FieldKind> field_kind_from_access(std::string_view code);

// Per register, derived from its fields.
struct RegisterMasks {
    std::uint32_t read_write = 0;        // bits of its read/write fields
    std::uint32_t read_only = 0;         // bits of its read-only fields
    std::uint32_t keep_after_write = 0;  // pending bits that stay after a hardware write
    std::uint32_t set_after_write = 0;   // pending bits forced to 1 after a hardware write
};

// Mask of the low `width` bits (width 0..32).
constexpr std::uint32_t field_mask(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

class FieldTable {
public:
    // `entries[0]` is ignored.  Throws std::invalid_argument for a field of
    // width 0 or over 32, one that does not fit its register, a misaligned
    // register offset or an unknown kind.
    explicit FieldTable(std::span<const FieldDef> entries);

    // Number of fields (N); valid field numbers are 1..N.
    std::uint32_t field_count() const { return static_cast<std::uint32_t>(fields_.size()) - 1; }
    std::size_t register_count() const { return registers_.size(); }

    // Null for 0 or a number above N.
    const FieldDef* field(std::uint32_t number) const {
        return number >= 1 && number < fields_.size() ? &fields_[number] : nullptr;
    }
    // Index of the field's register in the register image (number must be valid).
    std::uint32_t register_index(std::uint32_t number) const { return register_of_[number]; }
    const RegisterMasks& masks(std::uint32_t register_index) const { return masks_[register_index]; }
    std::uint32_t register_offset(std::uint32_t register_index) const { return registers_[register_index]; }

private:
    std::vector<FieldDef> fields_;
    std::vector<std::uint32_t> register_of_;  // per field number
    std::vector<std::uint32_t> registers_;    // offsets, in order of first appearance
    std::vector<RegisterMasks> masks_;
};

}  // namespace tarnwick::backends

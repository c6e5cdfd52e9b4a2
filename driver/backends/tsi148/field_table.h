#pragma once
// The TSI148 register field table for the field engine: one numbered field
// per field of the chip's register map (tsi148_fields.h names them), and
// the register access the engine goes through.

#include <span>

#include "driver/backends/common/field_engine.h"
#include "driver/backends/common/field_table.h"
#include "driver/backends/tsi148/tsi148_fields.h"
#include "platform/hal/io_access.h"

namespace tarnwick::backends::tsi148 {

// Entries 0..kFieldCount (entry 0 unused), generated from the register map.
std::span<const FieldDef> tsi148_field_defs();

// The table built once from those entries.
const FieldTable& tsi148_field_table();

// The chip's registers in its mapped 4 KB block: the PCI header mirror
// (000h..0FFh) and the RMW data registers (RMWEN, RMWC, RMWS, which hold
// PCI byte lanes) as they lie, every other register from 100h up with its
// four bytes reversed (the block is big-endian there).  The table's
// registers at 1000h + VIACKn and 2000h + VIACKn are VIACKn read as 16 bits
// at +2 (two bytes reversed) and as 8 bits at +3: D16 and D8 acknowledge
// cycles.
class Tsi148Registers final : public RegisterHardware {
public:
    static constexpr std::uint32_t kD16Acknowledge = 0x1000;
    static constexpr std::uint32_t kD8Acknowledge = 0x2000;

    explicit Tsi148Registers(hal::IoAddress base) : base_(base) {}
    std::uint32_t read_register(std::uint32_t offset) override;
    void write_register(std::uint32_t offset, std::uint32_t value) override;

private:
    hal::IoAddress base_;
};

}  // namespace tarnwick::backends::tsi148

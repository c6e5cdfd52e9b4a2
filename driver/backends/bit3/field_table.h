#pragma once
// The adapter's register field table for the field engine (bit3_fields.h
// names the fields): its PCI configuration header and the I/O registers of
// BAR0, and the register access that reaches both.

#include <cstdint>
#include <memory>
#include <span>

#include "driver/backends/bit3/bit3_fields.h"
#include "driver/backends/common/field_engine.h"
#include "driver/backends/common/field_table.h"

namespace tarnwick::hal {
class Hal;
}

namespace tarnwick::backends::bit3 {

// An I/O register of BAR0: its offset and width in bytes (1, 2 or 4).
struct IoRegister {
    std::uint8_t offset;
    std::uint8_t bytes;
};

// Entries 0..kFieldCount (entry 0 unused), generated from the register map.
std::span<const FieldDef> bit3_field_defs();
std::span<const IoRegister> bit3_io_registers();

// The table built once from those entries.
const FieldTable& bit3_field_table();

// The field engine's access to the adapter: register offsets below
// kIoRegisterBase are configuration words of the card's PCI function, the
// others I/O registers at io_port + (offset - kIoRegisterBase) / 4, each
// accessed with its own width (a wider access would touch its neighbours,
// and a read of REM_IACK runs an acknowledge cycle).
std::shared_ptr<RegisterHardware> adapter_registers(hal::Hal& hal, std::uint32_t pci_bus, std::uint32_t pci_device,
                                                    std::uint32_t io_port);

}  // namespace tarnwick::backends::bit3

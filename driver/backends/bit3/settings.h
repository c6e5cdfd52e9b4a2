#pragma once
// The adapter's board values under the driver's Parameters key: its bus
// request level, the remote card's VME addresses (its registers, its
// dual-port RAM, the VME window onto PC memory) and interrupt jumpers.

#include <cstdint>
#include <string_view>

#include "driver/backends/vendor_ops.h"

namespace tarnwick::backends::bit3 {

struct Settings {
    std::uint32_t bus_request_level = 3;        // B3_BRQ
    std::uint32_t csr_address = 0x2020;         // B3_VME_CSR_REG
    std::uint32_t dual_port_low = 0;            // B3_DUALPORT_LOW
    std::uint32_t dual_port_high = 0;           // B3_DUALPORT_HIGH
    bool dual_port_a32 = true;                  // B3_DUALPORT_A32
    std::uint32_t pc_window_low = 0x80000000;   // B3_PCIWIN_LOW
    std::uint32_t pc_window_high = 0x80FFFFFF;  // B3_PCIWIN_HIGH
    bool pc_window_a32 = true;                  // B3_PCIWIN_A32
    std::uint32_t vme_isr = 0x7E;               // B3_VME_ISR: interrupt sources passed on
    std::uint32_t vme_int = 0x80;               // B3_VME_INT: levels this adapter may generate

    bool has_dual_port() const { return dual_port_low != dual_port_high; }
    bool has_pc_window() const { return pc_window_low != pc_window_high; }
};

// Reads the values (a missing one keeps its default) and checks them.
// False after reporting the first one that breaks its rule.
bool read_settings(VendorContext& ctx, std::u16string_view registry_path, Settings& out);

}  // namespace tarnwick::backends::bit3

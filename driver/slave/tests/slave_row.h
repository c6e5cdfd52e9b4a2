#pragma once
// A test-only CPU model row, "TESTSLAVE", whose slave windows sit on the
// simulated VME backplane: Vendor_Offer_Slave maps a window that serves the
// offered VME range from the machine's physical memory at the window's
// local address (so another master on the bus reads and writes the very
// bytes the slave file shows), Vendor_Release_Slave unmaps it, and
// Vendor_Match_Slave moves a placement to an address the test chose (or
// finds no fit).  Vendor_Control records the bus lock calls.  The other
// operations are the plain test row's.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/backends/cpu_models.h"
#include "sim/address_map.h"
#include "sim/vme/backplane.h"

namespace tarnwick::slave::testing {

inline constexpr std::string_view kSlaveModel = "TESTSLAVE";

struct SlaveBus {
    sim::vme::Backplane* bus = nullptr;
    sim::AddressMap* memory = nullptr;
    // A result Vendor_Offer_Slave gives instead of mapping (0 or 2).
    std::optional<backends::SlaveOffer> offer_result;
    // Where Vendor_Match_Slave puts a placement (none: no fit, null).
    std::optional<std::uint64_t> match_at;
    int offers = 0, releases = 0, matches = 0;
    // (code, arg) of every Vendor_Control call with code 12.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bus_locks;
    // The IRQL each bus lock call ran at.
    std::vector<std::uint8_t> bus_lock_irqls;
    // What codes 31 (local address of the bridge's registers) and 32 (a
    // location monitor is there) answer; none: not supported.
    std::optional<std::uint32_t> register_address;
    bool location_monitor = false;
};

// The row's state (one per test process); reset() before each system.
SlaveBus& slave_bus();
void reset_slave_bus(sim::vme::Backplane* bus, sim::AddressMap* memory);
// The windows mapped now.
std::size_t mapped_windows();

// The test rows with TESTSLAVE after them.
std::span<const backends::CpuModelRow> slave_rows();

}  // namespace tarnwick::slave::testing

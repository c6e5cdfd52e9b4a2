#pragma once
// The XVME-674 under the real driver: the row's chassis as the test
// system's machine, the driver loaded with the XVME674 row and the dispatch
// installed; the far side is the chassis' memory boards and the cycle log
// of the board's master (the shared transfer tests run on it).

#include <cstdint>
#include <string>

#include "driver/backends/xvme674/state.h"
#include "driver/transfer/tests/chassis_rig.h"
#include "sim/xvme674/chassis.h"

namespace tarnwick::backends::xvme674::testing {

struct RigOptions {
    sim::xvme674::ChassisOptions chassis;
    // The memory boards (default: the fixture's test memories).
    std::string memories;
    // The driver's SlaveRamBase and SlaveRamLength settings (0: none).
    std::uint32_t slave_ram_base = 0;
    std::uint32_t slave_ram_length = 0;
    // The slave window base (port 3Ah) as the board's firmware left it.
    std::uint8_t slave_base = 0;
};

class DriverRig final : public transfer::testing::ChassisRig {
public:
    explicit DriverRig(RigOptions options = {});

    sim::xvme674::Chassis& chassis() { return chassis_as<sim::xvme674::Chassis>(); }
    sim::vme::Backplane& bus() { return chassis().bus(); }
    Xvme674State& state() { return *state_of(system().driver.vendor_context()); }
};

transfer::testing::RigMaker xvme674_rig();

}  // namespace tarnwick::backends::xvme674::testing

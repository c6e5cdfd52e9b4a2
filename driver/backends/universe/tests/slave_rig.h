#pragma once
// Slave files on a Universe board: the shared bridge slave rig on the
// simulated chassis of a CPU model row, with the chip and the back-end's
// state at hand.

#include <string>

#include "driver/backends/tests/slave_rig.h"
#include "driver/backends/universe/state.h"
#include "sim/universe/chassis.h"

namespace tarnwick::backends::universe::testing {

using backends::testing::kBridgeSlaveRamBase;
using backends::testing::kBridgeSlaveRamLength;

class SlaveBridgeRig : public backends::testing::SlaveRig {
public:
    explicit SlaveBridgeRig(std::string row, sim::universe::ChassisOptions options = {});

    UniverseState& state() { return *state_of(ctx()); }
    sim::universe::UniverseChip& chip() { return chassis<sim::universe::Chassis>().chip(); }
};

}  // namespace tarnwick::backends::universe::testing

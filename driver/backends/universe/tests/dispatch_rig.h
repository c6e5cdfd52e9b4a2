#pragma once
// The master transfer tests' system on a bridge board: the real driver with
// this back-end loaded on the simulated chassis of a CPU model row, memory
// boards on its backplane (A16 0-FFFh, A24 0-FFFFFh, A32 8000h-507FFFh, user
// AM 100000h-10FFFFh); the far side is what those boards hold and the cycle
// log of the chip's own master.

#include <string>

#include "driver/transfer/tests/chassis_rig.h"
#include "sim/universe/chassis.h"

namespace tarnwick::backends::universe::testing {

class BridgeRig : public transfer::testing::ChassisRig {
public:
    explicit BridgeRig(std::string row);

    sim::universe::Chassis& chassis() { return chassis_as<sim::universe::Chassis>(); }
};

// The rigs of the bridge rows the shared tests run on.
transfer::testing::RigMaker bridge_rig(std::string row);

}  // namespace tarnwick::backends::universe::testing

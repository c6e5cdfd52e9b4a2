#include "driver/backends/universe/tests/dispatch_rig.h"

#include <gtest/gtest.h>

#include "driver/backends/universe/tests/fixture.h"

namespace tarnwick::backends::universe::testing {

BridgeRig::BridgeRig(std::string row)
    : ChassisRig(row, [row](platform::Kernel& kernel, FarSide& far) {
          auto m = std::make_unique<transfer::testing::ChassisMachine<sim::universe::Chassis>>(
              kernel, test_chassis(row, kernel.clock()));
          far.bus = &m->chassis.bus();
          far.master = m->chassis.chip().master().id();
          for (const char* name : {"a16-memory", "a24-memory", "a32-memory", "user-memory"})
              far.boards.push_back(m->chassis.memory(name));
          return m;
      }) {
    EXPECT_NE(state_of(system().driver.vendor_context()), nullptr) << "the bridge back-end did not come up on " << row;
}

transfer::testing::RigMaker bridge_rig(std::string row) {
    // The row is captured by value because the maker runs after this function has returned.
    return {row, [row] { return std::unique_ptr<transfer::testing::TransferRig>(std::make_unique<BridgeRig>(row)); }};
}

}  // namespace tarnwick::backends::universe::testing

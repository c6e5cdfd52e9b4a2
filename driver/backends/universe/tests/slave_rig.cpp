#include "driver/backends/universe/tests/slave_rig.h"

#include "driver/backends/universe/tests/fixture.h"

namespace tarnwick::backends::universe::testing {

SlaveBridgeRig::SlaveBridgeRig(std::string row, sim::universe::ChassisOptions options)
    : SlaveRig(row, chassis_of<sim::universe::Chassis>(
                        [row, options](platform::Clock& clock) { return test_chassis(row, clock, options); })) {
    EXPECT_NE(state_of(ctx()), nullptr) << "the Universe back-end did not come up on " << row;
}

}  // namespace tarnwick::backends::universe::testing

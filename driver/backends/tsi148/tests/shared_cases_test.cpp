// The bodies every bridge row runs, and the slave file tests every system
// runs, on RADSTONESE1.

#include "driver/backends/tsi148/tests/rigs.h"
#include "driver/slave/tests/slave_cases.h"

namespace tarnwick::backends::testing {

using slave::testing::SlaveFilesOnTheBus;
using tsi148::testing::tsi148_rig;
using tsi148::testing::tsi148_slave_rig;

INSTANTIATE_TEST_SUITE_P(Tsi148, BridgeEvents, ::testing::Values(tsi148_rig()), rig_name);
INSTANTIATE_TEST_SUITE_P(Tsi148, BridgeMapped, ::testing::Values(tsi148_rig()), rig_name);
INSTANTIATE_TEST_SUITE_P(Tsi148, BridgeSlaves, ::testing::Values(tsi148_slave_rig()), bridge_slave_rig_name);
INSTANTIATE_TEST_SUITE_P(
    Tsi148, SlaveFilesOnTheBus,
    ::testing::Values(slave::testing::SlaveRigMaker{
        "RADSTONESE1",
        [] { return std::unique_ptr<slave::testing::SlaveBusRig>(std::make_unique<tsi148::testing::SlaveBoard>()); }}),
    slave::testing::slave_rig_name);

}  // namespace tarnwick::backends::testing

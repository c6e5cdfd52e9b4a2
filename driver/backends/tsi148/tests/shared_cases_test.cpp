// The bodies every bridge row runs, on RADSTONESE1.

#include "driver/backends/tsi148/tests/rigs.h"

namespace tarnwick::backends::testing {

using tsi148::testing::tsi148_rig;
using tsi148::testing::tsi148_slave_rig;

INSTANTIATE_TEST_SUITE_P(Tsi148, BridgeEvents, ::testing::Values(tsi148_rig()), rig_name);
INSTANTIATE_TEST_SUITE_P(Tsi148, BridgeMapped, ::testing::Values(tsi148_rig()), rig_name);
INSTANTIATE_TEST_SUITE_P(Tsi148, BridgeSlaves, ::testing::Values(tsi148_slave_rig()), slave_rig_name);

}  // namespace tarnwick::backends::testing

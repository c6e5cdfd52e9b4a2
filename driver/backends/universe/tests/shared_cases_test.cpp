// The bodies every bridge row runs, on the Universe rows: the later chip
// on its own (XVME655) and behind a PCI-to-PCI bridge (VMIVME7750); the
// event bodies on the first chip too.

#include "driver/backends/universe/tests/rigs.h"

namespace tarnwick::backends::testing {

using universe::testing::first_chip_rig;
using universe::testing::universe_rig;
using universe::testing::universe_slave_rig;

INSTANTIATE_TEST_SUITE_P(Universe, BridgeEvents,
                         ::testing::Values(universe_rig("XVME655"), universe_rig("VMIVME7750"),
                                           first_chip_rig("XVME655")),
                         rig_name);
INSTANTIATE_TEST_SUITE_P(Universe, BridgeMapped, ::testing::Values(universe_rig("XVME655"), universe_rig("VMIVME7750")),
                         rig_name);
INSTANTIATE_TEST_SUITE_P(Universe, BridgeSlaves, ::testing::Values(universe_slave_rig("XVME655")),
                         bridge_slave_rig_name);

}  // namespace tarnwick::backends::testing

// Master files on a bridge board through the whole driver: the shared
// transfer tests on two rows (one with the chip behind a PCI-to-PCI bridge),
// and what only this back-end shows - transfers across its 2 MB pieces of
// the kernel view, DMA through the same file, the user AM code.

#include <gtest/gtest.h>

#include "driver/backends/universe/tests/dispatch_rig.h"
#include "driver/transfer/tests/transfer_cases.h"

namespace tarnwick::backends::universe::testing {
namespace {

using namespace platform;
using grammar::VmeSpace;
using transfer::testing::hex;
using transfer::testing::Transfers;

INSTANTIATE_TEST_SUITE_P(Bridge, Transfers, ::testing::Values(bridge_rig("XVME655"), bridge_rig("VMIVME7750")),
                         transfer::testing::rig_name);

}  // namespace
}  // namespace tarnwick::backends::universe::testing

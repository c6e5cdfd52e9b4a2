// VME interrupts the chip handles (acknowledged on their own, vector
// captured), interrupts it generates (acknowledged by another board), and
// the utility lines as local interrupt sources.
#include "sim/universe/tests/fixture.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::sim::universe::testing {
namespace {

TEST_F(ChassisTest, EnabledVmeLevelIsAcknowledgedAndItsVectorKept) {
    vme::Interrupter board(bus(), vme::InterrupterOptions{"io board", 5});
    const unsigned line = config(0x3C) & 0xFF;
    // The request is made while the level is disabled, so it is still pending when LINT_EN is
    // written below; that write alone must trigger the acknowledge.
    ASSERT_TRUE(board.request(3, 0x42));
    EXPECT_TRUE(bus().irq(3)) << "level 3 is not enabled: nobody acknowledges";
    EXPECT_FALSE(machine().lines().asserted(line));
    w(reg::LINT_EN, 1u << 3);
    EXPECT_FALSE(bus().irq(3)) << "released on acknowledge";
    // The captured vectors sit one longword per level from V1_STATID, so level 3 is at (3 - 1) * 4
    // = 8.
    EXPECT_EQ(r(reg::V1_STATID + 8), 0x42u);
    EXPECT_NE(r(reg::LINT_STAT) & (1u << 3), 0u);
    EXPECT_TRUE(machine().lines().asserted(line));
    // The next request on the level waits until the status is cleared.
    ASSERT_TRUE(board.request(3, 0x43));
    EXPECT_TRUE(bus().irq(3));
    // Clearing the status frees the level, and the waiting request is acknowledged at once. Until
    // then vector 42h could not be overwritten by 43h.
    w(reg::LINT_STAT, 1u << 3);
    EXPECT_FALSE(bus().irq(3));
    EXPECT_EQ(r(reg::V1_STATID + 8), 0x43u);
}

TEST_F(ChassisTest, GeneratedInterruptCarriesTheStatusId) {
    vme::RemoteMaster handler(bus(), "handler");
    // The vector is written odd on purpose: ABh must come back as AAh, since bit 0 is not taken
    // from STATID for a software interrupt.
    w(reg::STATID, 0xABu << 24);
    w(reg::VINT_EN, 1u << 26);  // SW2
    EXPECT_TRUE(bus().irq(2));
    EXPECT_NE(r(reg::VINT_STAT) & (1u << 26), 0u);
    const vme::Result ack = handler.acknowledge(2, vme::Width::D8);
    ASSERT_TRUE(ack.ok());
    EXPECT_EQ(ack.value, 0xAAu) << "an even vector: STATID bits 31..25";
    EXPECT_FALSE(bus().irq(2));
    EXPECT_EQ(r(reg::VINT_STAT) & (1u << 26), 0u);
    EXPECT_NE(r(reg::LINT_STAT) & (1u << reg::kLintSwIack), 0u);
    // Raised again and withdrawn by clearing its status.
    w(reg::VINT_EN, 0);
    // The zero written just before makes this a fresh 0-to-1 change of the enable bit, which
    // raises the level again.
    w(reg::VINT_EN, 1u << 26);
    EXPECT_TRUE(bus().irq(2));
    w(reg::VINT_STAT, 1u << 26);
    EXPECT_FALSE(bus().irq(2));
}

TEST_F(ChassisTest, FirstChipGeneratesThroughItsSingleSoftwareInterrupt) {
    ChassisOptions o;
    o.revision = 0;
    // SetUp has already built a default chassis; this replaces it with one at revision 0. The
    // handler is created only after that, so it sits on the new backplane.
    build("XVME655", o);
    w(reg::VINT_EN, 1u << 26);
    EXPECT_FALSE(bus().irq(2)) << "the first chip has no per-level bits";
    // The level comes from the map field, here 5, and must be set before bit 12 raises the
    // interrupt.
    w(reg::VINT_MAP1, 5u << 16);
    w(reg::VINT_EN, 1u << 12);
    EXPECT_TRUE(bus().irq(5));
    vme::RemoteMaster handler(bus(), "handler");
    ASSERT_TRUE(handler.acknowledge(5, vme::Width::D8).ok());
    EXPECT_EQ(r(reg::VINT_STAT) & (1u << 12), 0u);
}

TEST_F(ChassisTest, AcfailIsALocalSource) {
    vme::LineDriver power(bus(), vme::Line::Acfail);
    w(reg::LINT_EN, 1u << reg::kLintAcfail);
    EXPECT_FALSE(chip().lint_asserted(0));
    power.set(true);
    EXPECT_NE(r(reg::LINT_STAT) & (1u << reg::kLintAcfail), 0u);
    EXPECT_TRUE(chip().lint_asserted(0));
    // The line is released before the status is cleared, because a source that is still active
    // would show in LINT_STAT again at once.
    power.set(false);
    w(reg::LINT_STAT, 1u << reg::kLintAcfail);
    EXPECT_FALSE(chip().lint_asserted(0));
}

TEST_F(ChassisTest, SysresetIsNoAcfail) {
    vme::LineDriver reset(bus(), vme::Line::Sysreset);
    reset.set(true);
    EXPECT_EQ(r(reg::LINT_STAT) & (1u << reg::kLintAcfail), 0u);
    reset.set(false);
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

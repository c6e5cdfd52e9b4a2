// The ISA interrupt: every cause with its enable ports, the line following
// its causes (level-sensitive); interrupts the board generates, taken by
// another board's acknowledge.
#include "sim/vme/interrupter.h"
#include "sim/vme/remote_master.h"
#include "sim/xvme674/tests/fixture.h"

namespace tarnwick::sim::xvme674::testing {
namespace {

TEST_F(BoardTest, VmeLevelsNeedTheirEnableAndTheMasterBit) {
    vme::Interrupter other(bus(), vme::InterrupterOptions{"io", 4});
    ASSERT_TRUE(other.request(6, 0x60));
    EXPECT_EQ(in(port::kIrqStatus), 1u << 6);
    EXPECT_FALSE(isa_line());
    out(port::kIrqEnable, 1u << 6);
    EXPECT_FALSE(isa_line()) << "30h bit 7 is clear";
    out(port::kControl, port::kFailDark | port::kVmeInterrupts);
    EXPECT_TRUE(isa_line());
    out(port::kIrqEnable, 0x01);
    EXPECT_FALSE(isa_line());
    out(port::kIrqEnable, 1u << 6);
    EXPECT_TRUE(isa_line());
    // Acknowledged (released on acknowledge): the level and the line drop.
    EXPECT_EQ(read(kIackSpace + 13, 1), 0x60u);
    EXPECT_FALSE(isa_line());
}

TEST_F(BoardTest, LocalEventsFollowTheirCauses) {
    out(port::kControl, port::kFailDark);  // our own SYSFAIL released
    vme::LineDriver acfail(bus(), vme::Line::Acfail);
    vme::LineDriver sysfail(bus(), vme::Line::Sysfail);
    struct Case {
        const char* name;
        std::function<void(bool)> cause;
        uint8_t status;
        uint8_t enable;
    };
    const Case cases[] = {
        {"ACFAIL", [&](bool on) { acfail.set(on); }, port::kAcfail, port::kAcfailEnable},
        {"SYSFAIL", [&](bool on) { sysfail.set(on); }, port::kSysfail, port::kSysfailEnable},
        {"panel switch", [&](bool on) { board().press(on); }, port::kPanelSwitch, port::kSwitchEnable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out(port::kControl, port::kFailDark | port::kEventInterrupts);
        out(port::kEventEnable, static_cast<uint8_t>(~c.enable & 0x0E));  // the others on
        c.cause(true);
        EXPECT_EQ(in(port::kEventStatus), c.status);
        EXPECT_FALSE(isa_line()) << "its enable is off";
        out(port::kEventEnable, c.enable);
        EXPECT_TRUE(isa_line());
        out(port::kControl, port::kFailDark);
        EXPECT_FALSE(isa_line()) << "30h bit 4 is off";
        out(port::kControl, port::kFailDark | port::kEventInterrupts);
        EXPECT_TRUE(isa_line());
        c.cause(false);
        EXPECT_EQ(in(port::kEventStatus), 0);
        EXPECT_FALSE(isa_line()) << "the line follows the cause";
    }
}

TEST_F(BoardTest, GeneratedInterruptIsTakenByAnotherBoard) {
    vme::RemoteMaster handler(bus(), "handler");
    out(port::kStatusId, 0x5A);
    const uint8_t mode = port::kMasterEnable | port::kNoSwap | (4u << port::kGenerateLevelShift);
    out(port::kMasterMode, mode);
    EXPECT_FALSE(bus().irq(4)) << "only the strobe's rising edge raises it";
    out(port::kMasterMode, mode | port::kGenerate);
    out(port::kMasterMode, mode);
    EXPECT_TRUE(bus().irq(4));
    EXPECT_NE(in(port::kEventStatus)&port::kGeneratedPending, 0);
    const vme::Result ack = handler.acknowledge(4, vme::Width::D8);
    ASSERT_TRUE(ack.ok());
    EXPECT_EQ(ack.value, 0x5Au);
    EXPECT_FALSE(bus().irq(4));
    EXPECT_EQ(in(port::kEventStatus)&port::kGeneratedPending, 0);
    // Level 0 raises nothing.
    out(port::kMasterMode, port::kMasterEnable | port::kGenerate);
    EXPECT_EQ(bus().irq_lines(), 0u);
}

}  // namespace
}  // namespace tarnwick::sim::xvme674::testing

// The control ports: values at power-up, what software may write, the lamps
// and SYSFAIL, bus locking and release, the system controller jumper and
// the bus timer; the chassis description of the row.
#include "sim/vme/interrupter.h"
#include "sim/vme/remote_master.h"
#include "sim/xvme674/tests/fixture.h"

namespace tarnwick::sim::xvme674::testing {
namespace {

TEST_F(BoardTest, PortsAtPowerUpAndWhatSoftwareCanChange) {
    const uint8_t power_up[kPortCount] = {0x00, 0x00, port::kSysfail, 0x00, 0x00, 0xFF, 0x01, 0x00,
                                          0x00, 0x00, 0x00,           0x06, 0xFF, 0x01, 0x00, 0x4C};
    for (unsigned p = 0; p < kPortCount; ++p) EXPECT_EQ(in(p), power_up[p]) << p;
    struct Case {
        unsigned port;
        uint8_t written;
        uint8_t reads;
    };
    const Case cases[] = {
        {port::kControl, 0x06, 0x06},     {port::kIrqStatus, 0xFF, 0x00},  // read only: the backplane's lines
        {port::kEventStatus, 0xFF, 0x00},                                  // read only (SYSFAIL is released now)
        {port::kBusStatus, 0xFF, 0x00},                                    // read only
        {port::kPageLow, 0xA5, 0xA5},     {port::kUnused1, 0x00, 0xFF},
        {port::kMasterMode, 0x0B, 0x0B},  {port::kPageHigh, 0x5A, 0x5A},
        {port::kSlaveConfig, 0x1B, 0x1B}, {port::kStatusId, 0x42, 0x42},
        {port::kSlaveBase, 0x20, 0x20},   {port::kSlaveControl, 0x0E, 0x0E},
        {port::kUnused2, 0x00, 0xFF},     {port::kIrqEnable, 0xFE, 0xFE},
        {port::kEventEnable, 0x0F, 0x0F}, {port::kSystem, 0x00, 0x08},  // bit 3 is the jumper, read only
    };
    for (const Case& c : cases) {
        out(c.port, c.written);
        EXPECT_EQ(in(c.port), c.reads) << c.port;
    }
    // Wider accesses are consecutive ports.
    EXPECT_EQ(machine().ports().in(kPortBase + port::kPageLow, 4), 0x5A0BFFA5u);
}

TEST_F(BoardTest, LampsAndSysfail) {
    EXPECT_TRUE(board().fail_lamp_lit()) << "lit from power-up";
    EXPECT_FALSE(board().pass_lamp_lit());
    EXPECT_TRUE(bus().line(vme::Line::Sysfail)) << "driven with the lamp";
    out(port::kControl, port::kFailDark | port::kPassLit);
    EXPECT_FALSE(board().fail_lamp_lit());
    EXPECT_TRUE(board().pass_lamp_lit());
    EXPECT_FALSE(bus().line(vme::Line::Sysfail));
    EXPECT_EQ(in(port::kEventStatus)&port::kSysfail, 0);
    // Another board's SYSFAIL shows in 32h; the lamp shows only our own.
    vme::LineDriver other(bus(), vme::Line::Sysfail);
    other.set(true);
    EXPECT_NE(in(port::kEventStatus)&port::kSysfail, 0);
    EXPECT_FALSE(board().fail_lamp_lit());
    other.set(false);
    out(port::kControl, port::kPassLit);
    EXPECT_TRUE(bus().line(vme::Line::Sysfail));
    EXPECT_TRUE(board().fail_lamp_lit());
}

TEST_F(BoardTest, BusLockWaitsForTheGrantAndHoldsTheBus) {
    out(port::kControl, 0x06);
    vme::RemoteMaster other(bus(), "other");
    ASSERT_TRUE(other.hog(std::chrono::microseconds(100)));
    out(port::kControl, 0x06 | port::kBusLock);
    EXPECT_EQ(in(port::kBusStatus), port::kRequestPending | port::kBusBusy) << "asked, not granted";
    clock.advance(std::chrono::microseconds(100));
    EXPECT_EQ(in(port::kBusStatus), port::kBusOwned | port::kBusBusy);
    EXPECT_EQ(bus().master_name(*bus().bus_owner()), "xvme674");
    // Held against other masters until the bit is cleared.
    EXPECT_FALSE(other.request_lock());
    other.cancel_request();
    out(port::kControl, 0x06);
    EXPECT_TRUE(other.read_value(vme::am::kA32NonPrivData, 0x8000, 4).ok());
    EXPECT_EQ(in(port::kBusStatus)&port::kBusOwned, 0);
}

TEST_F(BoardTest, ReleaseModeFollowsPort3F) {
    // Release on request (power-up): the board stays parked on the bus.
    read(kA32Direct, 4);
    EXPECT_EQ(in(port::kBusStatus)&port::kBusOwned, port::kBusOwned);
    out(port::kSystem, 0x40);  // release when done
    read(kA32Direct, 4);
    EXPECT_EQ(in(port::kBusStatus) & (port::kBusOwned | port::kBusBusy), 0);
}

TEST_F(BoardTest, SystemControllerSetsTheBusTimer) {
    const std::pair<uint8_t, int> settings[] = {{0x20, 8}, {0x00, 16}, {0x40, 32}, {0x60, 64}};
    for (const auto& [bits, us] : settings) {
        out(port::kSystem, static_cast<uint8_t>(bits | port::kReleaseOnRequest));
        EXPECT_EQ(bus().bus_timeout(), std::chrono::microseconds(us)) << us;
    }
    ChassisOptions o;
    o.system_controller = false;
    build(o);
    EXPECT_EQ(in(port::kSystem), 0x44) << "jumper off";
    const auto before = bus().bus_timeout();
    out(port::kSystem, 0x24);
    EXPECT_EQ(bus().bus_timeout(), before) << "only the system controller runs the bus timer";
}

TEST(Xvme674Chassis, RowLayoutAndDescriptionErrors) {
    platform::VirtualClock clock;
    Chassis c = build_chassis(example_chassis_description(), clock);
    EXPECT_EQ(c.machine->cpu_model(), "XVME674");
    EXPECT_EQ(c.machine->memory().ram_ranges().back().end(), 32ull << 20);
    EXPECT_EQ(c.board->options().system_controller, true);
    ASSERT_NE(c.memory("a32-memory"), nullptr);
    // E0000h is the paged window (page 0: VME 0 is empty, a bus error); the
    // BIOS sits above it.
    EXPECT_EQ(c.machine->memory().read(kPagedWindow, 4), 0xFFFFFFFFu);
    EXPECT_NE(c.machine->ports().in(kPortBase + port::kEventStatus, 1) & port::kBusErrorLatched, 0u);
    EXPECT_TRUE(c.machine->address_map().decoded(0xF0000));

    const char* no_backplane = "[machine]\n[device board]\nkind = xvme674\n";
    EXPECT_THROW(build_chassis(no_backplane, clock), DescriptionError);
    const char* bad_slot =
        "[machine]\n[device vme]\nkind = vme-backplane\n[device board]\nkind = xvme674\nvme_slot = 30\n";
    try {
        build_chassis(bad_slot, clock, "t");
        ADD_FAILURE();
    } catch (const DescriptionError& e) {
        EXPECT_EQ(e.line(), 6u) << e.what();
    }
}

}  // namespace
}  // namespace tarnwick::sim::xvme674::testing

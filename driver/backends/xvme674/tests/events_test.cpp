// Event sources of the XVME-674 on its chassis: VME levels acknowledged
// through the acknowledge space, rearm modes, the level sources (ACFAIL,
// SYSFAIL, the panel switch) held off after each occurrence until their
// line drops, bus errors, watcher counts.

#include "driver/backends/xvme674/tests/fixture.h"
#include "sim/vme/interrupter.h"

namespace tarnwick::backends::xvme674::testing {
namespace {

namespace vme = sim::vme;
using platform::STATUS_SUCCESS;

constexpr std::int64_t kMillisecond = 10'000;

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(b.init(), STATUS_SUCCESS);
        ASSERT_EQ(Vendor_First_Open(b.ctx), STATUS_SUCCESS);
        b.ctx.mapped_bus_error = [this](std::uint64_t address) { mapped_reports.push_back(address); };
    }
    void enable(unsigned source, std::uint8_t rearm = 0) { Vendor_Enable_Source(b.ctx, source, {}, rearm); }
    // Every source the interrupt routine reports, each followed by its
    // vector as the core fetches it, until it reports nothing (at most 40).
    std::vector<std::uint16_t> drain() {
        std::vector<std::uint16_t> out;
        for (int i = 0; i < 40; ++i) {
            const std::uint16_t s = Vendor_Isr(b.ctx);
            if (s == 0) break;
            out.push_back(s);
            vectors.push_back(Vendor_Get_Vector(b.ctx, s, nullptr));
        }
        return out;
    }
    void run_for(std::int64_t ms) { b.kernel.advance_and_run(ms * kMillisecond); }
    bool line() { return b.chassis.machine->lines().asserted(kIsaInterrupt); }

    Board b;
    std::vector<std::uint32_t> vectors;
    std::vector<std::uint64_t> mapped_reports;
};

TEST_F(Events, VmeLevelIsAcknowledgedWhenItsVectorIsFetched) {
    vme::Interrupter io(b.bus(), vme::InterrupterOptions{"io", 5});
    ASSERT_TRUE(io.request(4, 0x44));
    EXPECT_FALSE(line()) << "not watched";
    EXPECT_TRUE(drain().empty());
    enable(4);
    EXPECT_TRUE(line());
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{4});
    EXPECT_EQ(vectors, std::vector<std::uint32_t>{0x44});
    EXPECT_FALSE(b.bus().irq(4)) << "released by the acknowledge";
    EXPECT_FALSE(line());
    const auto log = b.bus().log();
    EXPECT_EQ(log.back().kind, vme::CycleKind::Acknowledge);
    EXPECT_EQ(log.back().width, vme::Width::D8);
}

// Rearm mode 1: the level stays disabled after its occurrence until the
// watcher rearms it, so an interrupter that keeps its request (released by
// its own register, which nobody touched) does not repeat.
TEST_F(Events, NonZeroRearmModeHoldsTheLevelUntilRearmed) {
    vme::Interrupter io(b.bus(),
                        vme::InterrupterOptions{"io", 5, vme::Width::D8, vme::InterruptRelease::OnRegisterAccess});
    enable(3, 1);
    ASSERT_TRUE(io.request(3, 0x33));
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{3});
    EXPECT_TRUE(b.bus().irq(3)) << "the interrupter keeps it asserted";
    EXPECT_EQ(b.port(model::kIrqEnable) >> 3 & 1, 0) << "disabled";
    EXPECT_FALSE(line());
    EXPECT_TRUE(drain().empty());
    Vendor_Rearm_Source(b.ctx, 3);
    EXPECT_EQ(b.port(model::kIrqEnable) >> 3 & 1, 1);
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{3}) << "still asserted: once more";
    io.withdraw(3);
    Vendor_Rearm_Source(b.ctx, 3);
    EXPECT_TRUE(drain().empty());
    // Mode 0 leaves the level on after each occurrence.
    enable(5, 0);
    ASSERT_TRUE(io.request(5, 0x55));
    EXPECT_EQ(drain().front(), 5);
    EXPECT_EQ(b.port(model::kIrqEnable) >> 5 & 1, 1);
}

// A line that stays asserted is reported once: the source is held off for
// 250 ms at least and then only given back once the line has dropped.
TEST_F(Events, StuckAcfailIsReportedOnceUntilItDrops) {
    vme::LineDriver power(b.bus(), vme::Line::Acfail);
    enable(8);
    power.set(true);
    EXPECT_TRUE(line());
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{8});
    EXPECT_FALSE(line()) << "held off";
    EXPECT_EQ(b.port(model::kEventEnable) & model::kAcfailEnable, 0);
    run_for(0);
    run_for(2000);  // the holdoff is over, the line still asserted
    EXPECT_EQ(b.port(model::kEventEnable) & model::kAcfailEnable, 0) << "not given back while asserted";
    EXPECT_TRUE(drain().empty());
    power.set(false);
    run_for(1000);
    EXPECT_NE(b.port(model::kEventEnable) & model::kAcfailEnable, 0) << "given back once dropped";
    power.set(true);
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{8});
}

// A SYSFAIL delivery holds the source off for at least 250 ms; a rearm
// within that time waits for its end; one second later the line (dropped)
// is back.
TEST_F(Events, SysfailHoldoffLastsAQuarterSecondToASecond) {
    vme::LineDriver other(b.bus(), vme::Line::Sysfail);
    enable(11);
    other.set(true);
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{11});
    other.set(false);
    run_for(0);
    run_for(200);
    std::uint32_t status[2] = {};
    EXPECT_EQ(Vendor_Control(b.ctx, VC_SYSTEM_STATUS, 0, status), STATUS_SUCCESS);  // runs the holdoff check
    EXPECT_EQ(b.port(model::kEventEnable) & model::kSysfailEnable, 0) << "silent for 250 ms";
    run_for(100);
    EXPECT_EQ(Vendor_Control(b.ctx, VC_SYSTEM_STATUS, 0, status), STATUS_SUCCESS);
    EXPECT_NE(b.port(model::kEventEnable) & model::kSysfailEnable, 0) << "back after the holdoff";
    // Without any other call the timer gives it back within a second.
    other.set(true);
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{11});
    other.set(false);
    run_for(0);
    run_for(1000);
    EXPECT_NE(b.port(model::kEventEnable) & model::kSysfailEnable, 0);
}

// A rearm gives a held level source back even while its line stays
// asserted, once the holdoff is over (mode 2: the core rearms after each
// delivery, at most one a holdoff).
TEST_F(Events, RearmedPanelSwitchComesBackAfterTheHoldoff) {
    enable(9, 2);
    b.chassis.board->press(true);
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{9});
    Vendor_Rearm_Source(b.ctx, 9);
    EXPECT_TRUE(drain().empty()) << "held during the holdoff";
    run_for(0);
    run_for(1000);
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{9}) << "still pressed: reported again";
    b.chassis.board->press(false);
}

TEST_F(Events, BusErrorsAreCountedAndReportedToWatchers) {
    // Only the back-end's own watcher: counted and cleared, no source 10.
    EXPECT_EQ(hal::read_register_ulong(b.state().a16->at(0x2000)), 0xFFFFFFFFu);  // nothing at A16 2000h
    EXPECT_TRUE(line());
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(line());
    EXPECT_EQ(b.state().bus_errors, 1u);
    EXPECT_EQ(mapped_reports, std::vector<std::uint64_t>{kBusErrorAddressUnknown});
    enable(10);
    hal::read_register_ulong(b.state().a16->at(0x2000));
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{10});
    EXPECT_EQ(b.state().bus_errors, 2u);
    std::uint32_t count = 0;
    EXPECT_EQ(Vendor_Control(b.ctx, VC_BUS_ERROR_COUNT, 0, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    // The user's watcher gone, the back-end's stays.
    Vendor_Disable_Source(b.ctx, 10);
    EXPECT_EQ(b.port(model::kEventEnable) & model::kBusErrorEnable, model::kBusErrorEnable);
}

TEST_F(Events, AcknowledgeNobodyAnswersSetsTheFlag) {
    enable(2);
    std::uint8_t flag = 0;
    EXPECT_EQ(Vendor_Get_Vector(b.ctx, 2, &flag), 0xFFu);
    EXPECT_EQ(flag, 1);
    vme::Interrupter io(b.bus(), vme::InterrupterOptions{"io", 5});
    ASSERT_TRUE(io.request(2, 0x21));
    EXPECT_EQ(Vendor_Get_Vector(b.ctx, 2, &flag), 0x21u);
    EXPECT_EQ(flag, 0);
}

TEST_F(Events, WatcherCountsAndTheEnables) {
    EXPECT_EQ(b.port(model::kIrqEnable), 0x01);
    enable(6);
    enable(6);
    enable(11);
    EXPECT_EQ(b.port(model::kIrqEnable), 0x41);
    EXPECT_EQ(b.port(model::kEventEnable), model::kBusErrorEnable | model::kSysfailEnable);
    Vendor_Disable_Source(b.ctx, 6);
    EXPECT_EQ(b.port(model::kIrqEnable), 0x41) << "one watcher left";
    Vendor_Disable_Source(b.ctx, 6);
    Vendor_Disable_Source(b.ctx, 6);  // one more than enabled: nothing wraps
    EXPECT_EQ(b.port(model::kIrqEnable), 0x01);
    enable(6);
    EXPECT_EQ(b.port(model::kIrqEnable), 0x41);
    for (unsigned source : {0u, 27u, 40u}) {
        enable(source);
        Vendor_Disable_Source(b.ctx, source);
        Vendor_Rearm_Source(b.ctx, source);
    }
    EXPECT_EQ(b.port(model::kIrqEnable), 0x41);
}

}  // namespace
}  // namespace tarnwick::backends::xvme674::testing

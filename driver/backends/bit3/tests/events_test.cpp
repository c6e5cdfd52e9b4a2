// The interrupt routine and the event sources: VME levels acknowledged
// through the remote card with their status/ID, the programmed interrupt
// from the VME side, the adapter's errors (source 10 only for a bus error
// someone watches), and what nobody watches.

#include "driver/backends/bit3/tests/fixture.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::bit3::testing {
namespace {

namespace reg = sim::bit3::reg;
namespace am = sim::vme::am;

class Events : public ::testing::Test {
protected:
    void SetUp() override { a.bring_up(); }
    std::uint16_t isr() { return a.ctx.ops().Vendor_Isr(a.ctx); }
    void watch(unsigned source) { a.ctx.ops().Vendor_Enable_Source(a.ctx, source, {}, 0); }
    void unwatch(unsigned source) { a.ctx.ops().Vendor_Disable_Source(a.ctx, source); }
    std::uint32_t vector(unsigned source) {
        std::uint8_t error = 0xFF;
        const std::uint32_t v = a.ctx.ops().Vendor_Get_Vector(a.ctx, source, &error);
        EXPECT_EQ(error, 0);
        return v;
    }
    bool pending() { return a.adapter().interrupt_requested(); }
    Adapter a;
};

TEST_F(Events, VmeLevelIsAcknowledgedThroughTheRemoteCard) {
    sim::vme::Interrupter board(a.bus(), {"io board", 3});
    watch(5);
    EXPECT_EQ(isr(), 0) << "nothing pending";
    ASSERT_TRUE(board.request(5, 0x42));
    EXPECT_TRUE(pending());
    EXPECT_EQ(isr(), 5);
    EXPECT_EQ(vector(5), 0x42u);
    EXPECT_FALSE(a.bus().irq(5)) << "acknowledged";
    EXPECT_EQ(isr(), 0);
    EXPECT_FALSE(pending());
    // Highest level first; a level nobody watches is acknowledged and said.
    ASSERT_TRUE(board.request(2, 0x22));
    ASSERT_TRUE(board.request(5, 0x55));
    EXPECT_EQ(isr(), 5);
    EXPECT_EQ(isr(), 0);
    EXPECT_TRUE(a.said_text("Got Bit3 VME Interrupt 2, but no handler! (jumpers ok?)"));
    EXPECT_FALSE(a.bus().irq(2));
    // Level 7 is not passed by the default jumpers.
    watch(7);
    ASSERT_TRUE(board.request(7, 0x77));
    EXPECT_EQ(isr(), 0);
    EXPECT_TRUE(a.bus().irq(7));
    board.withdraw();
}

TEST_F(Events, ProgrammedInterruptFromTheVmeSide) {
    sim::vme::RemoteMaster other(a.bus(), "other");
    auto send = [&] {
        ASSERT_TRUE(other.write_value(am::kA16NonPriv, 0x2020 + reg::VME_CMD, 1, reg::kVmeSendPr).ok());
    };
    send();
    EXPECT_EQ(isr(), 0);
    EXPECT_TRUE(a.said_text("Got Bit3 VME PR Interrupt, but no handler!"));
    EXPECT_FALSE(pending()) << "cleared all the same";
    watch(12);
    send();
    EXPECT_EQ(isr(), 12);
    EXPECT_EQ(isr(), 0);
    EXPECT_FALSE(pending());
}

// Source 10 comes from a VME bus error or a cable parity error, and only for
// its watchers; the other errors are said and cleared.
TEST_F(Events, ErrorsReportSourceTenOnlyForABusErrorSomeoneWatches) {
    const grammar::MasterPart empty = master_range(grammar::VmeSpace::a32, 0x0, 4);
    std::vector<std::byte> data(4);
    auto bus_error = [&] { a.transfer(empty, data, false); };
    bus_error();
    EXPECT_TRUE(pending());
    EXPECT_EQ(isr(), 0) << "nobody watches source 10";
    EXPECT_FALSE(pending());
    EXPECT_EQ(a.control(VC_BUS_ERROR_COUNT), 1u);
    EXPECT_EQ(a.mapped_reports.size(), 1u);
    watch(10);
    bus_error();
    EXPECT_EQ(isr(), 10);
    EXPECT_EQ(isr(), 0);
    EXPECT_EQ(a.control(VC_BUS_ERROR_COUNT), 2u);
    a.adapter().inject_lrc_error();
    EXPECT_EQ(isr(), 0) << "a DMA block check error is no VME bus error";
    EXPECT_TRUE(a.said_text("DMA LRC Error: Bit3 PCI - VME."));
    a.adapter().schedule_fault(sim::bit3::LinkFault::ParityError);
    a.round_trip(3);
    EXPECT_EQ(isr(), 10);
    EXPECT_TRUE(a.said_text("Cable Parity Error: Bit3 PCI - VME."));
    EXPECT_EQ(isr(), 0);
    EXPECT_EQ(a.control(VC_BUS_ERROR_COUNT), 3u);
    unwatch(10);
    bus_error();
    EXPECT_EQ(isr(), 0);
}

TEST_F(Events, ProgrammedInterruptAndBusErrorTogetherComeOneAtATime) {
    sim::vme::RemoteMaster other(a.bus(), "other");
    watch(10);
    watch(12);
    std::vector<std::byte> data(4);
    a.transfer(master_range(grammar::VmeSpace::a32, 0x0, 4), data, false);
    ASSERT_TRUE(other.write_value(am::kA16NonPriv, 0x2020 + reg::VME_CMD, 1, reg::kVmeSendPr).ok());
    EXPECT_EQ(isr(), 12);
    EXPECT_EQ(isr(), 10);
    EXPECT_EQ(isr(), 0);
}

TEST_F(Events, SourcesOutsideTheRangeAreIgnored) {
    watch(0);
    watch(27);
    EXPECT_EQ(vector(0), 0u);
    EXPECT_EQ(vector(12), 0u);
    unwatch(27);
}

}  // namespace
}  // namespace tarnwick::backends::bit3::testing

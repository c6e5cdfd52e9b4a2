// Event sources on every bridge row: VME interrupts from an interrupter on
// the backplane with their status/ID, watcher counts and rearm modes, the
// utility lines' hold-off, the master error log after a bus error, and a
// generated interrupt acknowledged by another board.

#include <chrono>

#include "driver/backends/tests/bridge_cases.h"
#include "platform/hal/io_access.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::testing {

namespace vme = sim::vme;
using platform::STATUS_SUCCESS;

namespace {
constexpr unsigned kSourceAcfail = 8;
constexpr unsigned kSourceBusError = 10;
constexpr unsigned kSourceSysfail = 11;
constexpr unsigned kSourceSentAcknowledged = 13;
using Sources = std::vector<std::uint16_t>;
}  // namespace

std::uint32_t BridgeEvents::query(std::uint32_t code, std::uint32_t arg) {
    std::uint32_t v = 0;
    EXPECT_EQ(control(code, arg, &v), STATUS_SUCCESS) << code;
    return v;
}

void BridgeEvents::pass(std::chrono::nanoseconds time) {
    rig->clock().advance(time);
    rig->kernel().dpcs().drain();
}

TEST_P(BridgeEvents, VmeLevelDeliversItsStatusIdAndStaysEnabledInModeZero) {
    io = std::make_unique<vme::Interrupter>(rig->bus(), vme::InterrupterOptions{"io board", 5});
    ASSERT_TRUE(io->request(2, 5));
    EXPECT_EQ(isr(), 0) << "nobody watches level 2";
    EXPECT_TRUE(rig->bus().irq(2)) << "not acknowledged while unwatched";
    enable(2);
    EXPECT_EQ(isr(), 2);
    EXPECT_FALSE(rig->bus().irq(2)) << "acknowledged";
    std::uint8_t flag = 9;
    EXPECT_EQ(vector(2, &flag), 5u);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(isr(), 0) << "one report per occurrence";
    EXPECT_TRUE(rig->source_enabled(2)) << "rearm mode 0 leaves it on";
    ASSERT_TRUE(io->request(2, 0x77));
    EXPECT_EQ(drain(), Sources{2});
    EXPECT_EQ(vector(2), 0x77u);
}

TEST_P(BridgeEvents, NonZeroRearmModeHoldsTheLevelUntilRearmed) {
    io = std::make_unique<vme::Interrupter>(rig->bus(), vme::InterrupterOptions{"io board", 5});
    enable(3, 1);
    ASSERT_TRUE(io->request(3, 0x10));
    EXPECT_EQ(drain(), Sources{3});
    EXPECT_FALSE(rig->source_enabled(3)) << "disabled after the occurrence";
    ASSERT_TRUE(io->request(3, 0x11));
    EXPECT_EQ(drain(), Sources{});
    EXPECT_TRUE(rig->bus().irq(3)) << "waits on the bus";
    rearm(3);
    EXPECT_TRUE(rig->source_enabled(3));
    EXPECT_EQ(drain(), Sources{3});
    EXPECT_EQ(vector(3), 0x11u);
    EXPECT_FALSE(rig->bus().irq(3));
}

TEST_P(BridgeEvents, WatcherCountsEnableOnFirstAndDisableOnLast) {
    enable(4);
    enable(4);
    EXPECT_TRUE(rig->source_enabled(4));
    disable(4);
    EXPECT_TRUE(rig->source_enabled(4)) << "one watcher left";
    disable(4);
    EXPECT_FALSE(rig->source_enabled(4));
    // A disable too many does not wrap the count: the next enable counts one.
    disable(4);
    enable(4);
    disable(4);
    EXPECT_FALSE(rig->source_enabled(4));
    // Sources outside 1..26 are ignored by every slot.
    auto enables = [&] {
        std::vector<bool> on;
        for (unsigned s = 1; s <= 26; ++s) on.push_back(rig->source_enabled(s));
        return on;
    };
    const std::vector<bool> before = enables();
    for (unsigned s : {0u, 27u, 1000u}) {
        enable(s);
        rearm(s);
        disable(s);
        std::uint8_t flag = 7;
        EXPECT_EQ(vector(s, &flag), 0u);
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(enables(), before);
}

TEST_P(BridgeEvents, GeneratedInterruptIsAcknowledgedByAnotherBoardAndCounted) {
    enable(kSourceSentAcknowledged);
    vme::RemoteMaster handler(rig->bus(), "handler");
    std::uint32_t vector = 0x42;
    ASSERT_EQ(control(VC_GEN_RAISE, 4, &vector), STATUS_SUCCESS);
    EXPECT_TRUE(rig->bus().irq(4));
    EXPECT_NE(query(VC_GEN_PENDING, 4), 0u);
    const vme::Result ack = handler.acknowledge(4, vme::Width::D8);
    ASSERT_TRUE(ack.ok());
    EXPECT_EQ(ack.value, 0x42u);
    EXPECT_EQ(query(VC_GEN_PENDING, 4), 0u) << "acknowledged";
    EXPECT_EQ(query(VC_DEFAULT_VECTOR), 0x42u);
    EXPECT_EQ(drain(), Sources{kSourceSentAcknowledged}) << "the acknowledge is our own event";

    // Raised again and withdrawn: no longer on the bus, one error counted.
    ASSERT_EQ(control(VC_GEN_RAISE, 4, &vector), STATUS_SUCCESS);
    ASSERT_EQ(control(VC_GEN_CANCEL, 4), STATUS_SUCCESS);
    EXPECT_FALSE(rig->bus().irq(4)) << "withdrawn stays withdrawn";
    EXPECT_EQ(query(VC_GEN_PENDING, 4), 0u);
    EXPECT_EQ(query(VC_SENT_ACK_COUNT, 4), 1u) << "two sent, one failed";
    EXPECT_EQ(query(VC_SENT_ERROR_COUNT, 4), 1u);
    EXPECT_EQ(query(VC_SENT_ACK_COUNT, 5), 0u);
    EXPECT_EQ(drain(), Sources{}) << "nobody acknowledged it";

    // A null value raises with status/ID 0.
    ASSERT_EQ(control(VC_GEN_RAISE, 6, nullptr), STATUS_SUCCESS);
    const vme::Result zero = handler.acknowledge(6, vme::Width::D8);
    ASSERT_TRUE(zero.ok());
    EXPECT_EQ(zero.value, 0u);
}

TEST_P(BridgeEvents, AcfailIsDeliveredOnceAndReenabledByTheHoldOffTimer) {
    enable(kSourceAcfail);
    vme::LineDriver power(rig->bus(), vme::Line::Acfail);
    power.set(true);
    EXPECT_EQ(drain(), Sources{kSourceAcfail});
    EXPECT_FALSE(rig->source_enabled(kSourceAcfail)) << "held off";
    EXPECT_EQ(drain(), Sources{}) << "the line still asserted is not a new occurrence";
    pass(std::chrono::milliseconds(600));
    EXPECT_TRUE(rig->source_enabled(kSourceAcfail)) << "enabled again by the timer";
    EXPECT_EQ(drain(), Sources{kSourceAcfail}) << "still failing: reported again";
    // Without watchers the timer leaves it off.
    disable(kSourceAcfail);
    pass(std::chrono::seconds(2));
    EXPECT_FALSE(rig->source_enabled(kSourceAcfail));
}

TEST_P(BridgeEvents, SysfailHeldOffWhileAnotherBoardDrivesIt) {
    enable(kSourceSysfail);
    vme::LineDriver other(rig->bus(), vme::Line::Sysfail);
    other.set(true);
    EXPECT_EQ(drain(), Sources{kSourceSysfail});
    EXPECT_FALSE(rig->source_enabled(kSourceSysfail));
    EXPECT_EQ(drain(), Sources{});
    other.set(false);
    pass(std::chrono::seconds(2));
    EXPECT_TRUE(rig->source_enabled(kSourceSysfail));
    EXPECT_EQ(drain(), Sources{});
}

TEST_P(BridgeEvents, MasterErrorLogIsReportedAndQueuedForMappedFiles) {
    std::vector<std::uint64_t> queued;
    ctx().mapped_bus_error = [&](std::uint64_t address) { queued.push_back(address); };
    // A32 address 0 has no memory behind it.
    grammar::Request* r = open_name("\\V\\sEa(0#100)t(4)i(D)");
    ASSERT_NE(r, nullptr) << rig->last_said();
    ASSERT_NE(r->master()->window.system_view, nullptr);
    const std::uint32_t before = query(VC_BUS_ERROR_COUNT);
    enable(kSourceBusError);
    (void)hal::read_register_ulong(r->master()->window.system_view->at(0x40));
    EXPECT_EQ(drain(), Sources{kSourceBusError});
    EXPECT_TRUE(rig->said_text(rig->master_error_text(0x40))) << rig->last_said();
    ASSERT_FALSE(queued.empty()) << "the mapped files hear of it";
    EXPECT_EQ(queued.front(), 0x40u);
    EXPECT_EQ(query(VC_BUS_ERROR_COUNT), before + 1) << "one access, one error";
    EXPECT_EQ(drain(), Sources{}) << "reported once";
}

}  // namespace tarnwick::backends::testing

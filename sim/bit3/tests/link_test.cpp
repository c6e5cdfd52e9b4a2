// The cable and the remote chassis's power: the remote card's reset after
// power-up, timeouts over a broken link, and faults scheduled to strike in
// the middle of a run of transfers.
#include "sim/bit3/tests/fixture.h"

namespace tarnwick::sim::bit3::testing {
namespace {

using vme::am::kA16NonPriv;
using vme::am::kA32NonPrivData;

constexpr uint32_t kCsr = 0x2020;  // the remote card's register block (default jumper)

class LinkTest : public AdapterTest {
protected:
    void SetUp() override { build(); }  // no reset: the card as it powers up
    bool card_answers_vme() {
        vme::RemoteMaster other(bus(), "probe");
        return other.read_value(kA16NonPriv, kCsr + reg::VME_CARD_ID, 1).ok();
    }
};

TEST_F(LinkTest, RemoteCardWaitsForAResetAfterPowerUp) {
    map(0, page_word(0xA000, kA32NonPrivData));
    EXPECT_EQ(in(reg::LOC_STATUS), 0) << "the link is up";
    EXPECT_EQ(in(reg::REM_CARD_ID), reg::kVmeAdapterId) << "its registers answer";
    EXPECT_EQ(in(reg::REM_STATUS)&reg::kRemReady, 0);
    EXPECT_FALSE(card_answers_vme());
    wr(0, 4, 0x11111111);
    EXPECT_EQ(a32().peek(0x2000, 4), 0u) << "no cycle from a card off the bus";
    EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusTimeout);

    out(reg::REM_CMD1, reg::kRemReset);
    EXPECT_EQ(in(reg::REM_STATUS)&reg::kRemReady, 0) << "held in reset";
    out(reg::REM_CMD1, 0);
    EXPECT_EQ(in(reg::REM_STATUS)&reg::kRemReady, reg::kRemReady);
    EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusTimeout) << "latched";
    EXPECT_EQ(in(reg::REM_CARD_ID), reg::kVmeAdapterId);
    EXPECT_EQ(in(reg::LOC_STATUS), 0) << "a good read of the card identifier ended the timeout";
    EXPECT_TRUE(card_answers_vme());
    wr(0, 4, 0x22222222);
    EXPECT_EQ(a32().peek(0x2000, 4), 0x22222222u);
}

TEST_F(LinkTest, ResetDrivesSysresetOnlyWhenAskedTo) {
    out(reg::REM_CMD1, reg::kRemReset);
    EXPECT_FALSE(bus().line(vme::Line::Sysreset));
    out(reg::REM_CMD1, reg::kRemReset | reg::kRemSysresetEnable);
    EXPECT_TRUE(bus().line(vme::Line::Sysreset));
    out(reg::REM_CMD1, 0);
    EXPECT_FALSE(bus().line(vme::Line::Sysreset));
}

TEST_F(LinkTest, BrokenLinkTimesOutAndComesBack) {
    reset_remote();
    map(0, page_word(0xA000, kA32NonPrivData));
    struct Case {
        const char* what;
        bool cable;
        bool power;
    } cases[] = {{"cable off", false, true}, {"power off", true, false}, {"both", false, false}};
    for (const Case& c : cases) {
        adapter().set_cable_connected(c.cable);
        adapter().set_remote_power(c.power);
        EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusNoConnect) << c.what;
        EXPECT_EQ(in(reg::REM_CARD_ID), 0xFF) << c.what;
        EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusNoConnect | reg::kStatusTimeout) << c.what;
        EXPECT_EQ(rd(0, 4), 0xFFFFFFFFu) << c.what;
        out(reg::LOC_CMD1, reg::kCmd1ClearStatus);
        EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusNoConnect) << c.what;
        EXPECT_EQ(card_answers_vme(), c.power) << c.what << ": a powered card stays on the bus";
        adapter().set_cable_connected(true);
        adapter().set_remote_power(true);
        EXPECT_EQ(in(reg::LOC_STATUS), 0) << c.what;
        if (!c.power) {
            EXPECT_EQ(in(reg::REM_STATUS)&reg::kRemReady, 0) << c.what << ": powered up again, not reset";
            reset_remote();
        }
        wr(0, 4, 0x33333333);
        EXPECT_EQ(a32().peek(0x2000, 4), 0x33333333u) << c.what;
        a32().poke(0x2000, 4, 0);
    }
}

TEST_F(LinkTest, PowerLossReleasesTheBusAndClearsTheCard) {
    reset_remote();
    out(reg::REM_CMD1, reg::kRemLockBus | 3);
    EXPECT_EQ(in(reg::REM_STATUS)&reg::kRemBusLocked, reg::kRemBusLocked);
    adapter().set_remote_power(false);
    EXPECT_EQ(bus().bus_owner(), std::nullopt);
    adapter().set_remote_power(true);
    reset_remote();
    EXPECT_EQ(in(reg::REM_STATUS), reg::kRemReady) << "no lock, no programmed interrupt";
}

// A fault strikes at a chosen transfer: the writes before it arrive, the
// ones after it do not, and the status tells why.
TEST_F(LinkTest, ScheduledFaultsStrikeMidRun) {
    struct Case {
        LinkFault fault;
        uint8_t status;
        unsigned arrived;  // of 6 writes after 3 good ones
    } cases[] = {
        {LinkFault::CableDisconnect, reg::kStatusNoConnect | reg::kStatusTimeout, 3},
        {LinkFault::RemotePowerOff, reg::kStatusNoConnect | reg::kStatusTimeout, 3},
        {LinkFault::ParityError, reg::kStatusParity, 5},
    };
    for (const Case& c : cases) {
        adapter().set_cable_connected(true);
        adapter().set_remote_power(true);
        reset_remote();
        out(reg::LOC_CMD1, reg::kCmd1ClearStatus);
        map(0, page_word(0xA000, kA32NonPrivData));
        for (unsigned i = 0; i < 6; ++i) a32().poke(0x2000 + 4 * i, 4, 0);
        adapter().schedule_fault(c.fault, 3);
        for (unsigned i = 0; i < 6; ++i) wr(4 * i, 4, 0xA0 + i);
        unsigned arrived = 0;
        for (unsigned i = 0; i < 6; ++i) arrived += a32().peek(0x2000 + 4 * i, 4) != 0 ? 1 : 0;
        EXPECT_EQ(arrived, c.arrived);
        EXPECT_EQ(a32().peek(0x200C, 4), 0u) << "the fourth write never went out";
        EXPECT_EQ(in(reg::LOC_STATUS), c.status);
    }
    // A read that meets a parity error gives all ones.
    adapter().schedule_fault(LinkFault::ParityError);
    a32().poke(0x2000, 4, 0x12345678);
    EXPECT_EQ(rd(0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(rd(0, 4), 0x78563412u);
}

TEST_F(LinkTest, CountsTransfersAndLatchesAnLrcError) {
    reset_remote();
    const uint64_t before = adapter().cable_transfers();
    map(0, page_word(0xA000, kA32NonPrivData));  // local to the PCI card
    in(reg::LOC_STATUS);                         // local
    rd(0, 8);                                    // one PCI access, two VME cycles
    in(reg::REM_STATUS);
    EXPECT_EQ(adapter().cable_transfers() - before, 2u);
    out(reg::LOC_INT_CTRL, reg::kIntErrorEnable);
    adapter().inject_lrc_error();
    EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusLrc);
    EXPECT_TRUE(interrupt());
}

}  // namespace
}  // namespace tarnwick::sim::bit3::testing

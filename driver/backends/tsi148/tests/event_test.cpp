// Event sources only the TSI148 shows: each local cause with and without a
// watcher (the two DMA controllers as sources 15 and 26, mailboxes, the
// location monitors, the edge source, the acknowledge of our interrupt),
// latched causes reported once whatever the rearm mode, the mailbox
// vectors, SYSFAIL pulses closer than the hold-off second, and the master
// error log's whole message.

#include <chrono>
#include <functional>

#include "driver/backends/tsi148/tests/rigs.h"
#include "platform/hal/io_access.h"
#include "sim/vme/address_modifier.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::tsi148::testing {
namespace {

namespace vme = sim::vme;
using Sources = std::vector<std::uint16_t>;

void enable(Board& b, unsigned source, std::uint8_t rearm = 0) {
    Vendor_Enable_Source(b.ctx, source, std::array<std::uint32_t, 4>{}, rearm);
}
Sources drain(Board& b) { return backends::testing::drain_sources(b.ctx); }
// A direct DMA run on controller c: 100h bytes of local RAM at 1 MB to the
// A32 memory board, single D32 cycles.
void dma(Board& b, unsigned c) {
    auto set64 = [&](std::uint32_t upper, std::uint64_t v) {
        b.set_reg(upper, static_cast<std::uint32_t>(v >> 32));
        b.set_reg(upper + 4, static_cast<std::uint32_t>(v));
    };
    set64(reg::dma(c, reg::kDsau), 0x100000);
    set64(reg::dma(c, reg::kDdau), 0xA000);
    b.set_reg(reg::dma(c, reg::kDsat), 0);
    b.set_reg(reg::dma(c, reg::kDdat), 1u << reg::kDatTypShift | 1u << reg::kAtDbwShift | 2);
    b.set_reg(reg::dma(c, reg::kDcnt), 0x100);
    b.set_reg(reg::dma(c, reg::kDctl), reg::kDctlMod | reg::kDctlDgo);
    ASSERT_TRUE(b.chip().wait_dma_idle(c, std::chrono::seconds(10)));
}
// The GCSR image at A16 2000h, any access.
void gcsr_image(Board& b) {
    b.set_reg(reg::GBAL, 0x2000);
    b.set_reg(reg::GCSRAT, reg::kImageEn | reg::kAtSupr | reg::kAtNpriv | reg::kAtProgram | reg::kAtData);
}

class Events : public BoardTest {
protected:
    void enable(unsigned source, std::uint8_t rearm = 0) { testing::enable(b, source, rearm); }
    Sources drain() { return testing::drain(b); }
    bool enabled(unsigned source) { return (b.reg_value(reg::INTEN) >> inten_bit(source) & 1) != 0; }
    void pass(std::chrono::nanoseconds time) {
        b.clock().advance(time);
        b.kernel.dpcs().drain();
    }
};

TEST(LocalCauses, ReportedOnlyWithWatchers) {
    struct Cause {
        const char* name;
        unsigned source;
        std::function<void(Board&, std::unique_ptr<vme::Interrupter>&)> cause;
    };
    auto mailbox = [](unsigned n) {
        return [n](Board& b, std::unique_ptr<vme::Interrupter>&) {
            gcsr_image(b);
            vme::RemoteMaster remote(b.bus(), "remote");
            ASSERT_TRUE(remote.write_value(vme::am::kA16NonPriv, 0x2010 + 4 * n, 4, 0x12345678).ok());
        };
    };
    auto monitor = [](unsigned n) {
        return [n](Board& b, std::unique_ptr<vme::Interrupter>&) {
            b.set_reg(reg::LMBAL, 0x30000000);
            b.set_reg(reg::LMAT, reg::kImageEn | 2u << reg::kAsShift | reg::kAtNpriv | reg::kAtData);
            vme::RemoteMaster remote(b.bus(), "remote");
            ASSERT_TRUE(remote.write_value(vme::am::kA32NonPrivData, 0x30000000 + 8 * n, 4, 0).ok());
        };
    };
    auto edge = [](Board& b, std::unique_ptr<vme::Interrupter>& io) {
        // The edge source follows IRQ1.
        std::uint32_t one = 1;
        ASSERT_EQ(Vendor_Control(b.ctx, VC_TSI148_FIELD_WRITE, VICR_EDGIS, &one), platform::STATUS_SUCCESS);
        io = std::make_unique<vme::Interrupter>(b.bus(), vme::InterrupterOptions{"io", 4});
        ASSERT_TRUE(io->request(1, 0x21));
    };
    auto acknowledged = [](Board& b, std::unique_ptr<vme::Interrupter>&) {
        std::uint32_t vector = 0x40;
        ASSERT_EQ(Vendor_Control(b.ctx, VC_GEN_RAISE, 3, &vector), platform::STATUS_SUCCESS);
        vme::RemoteMaster handler(b.bus(), "handler");
        ASSERT_TRUE(handler.acknowledge(3, vme::Width::D8).ok());
    };
    const Cause cases[] = {
        {"DMA 0 done", 15, [](Board& b, std::unique_ptr<vme::Interrupter>&) { dma(b, 0); }},
        {"DMA 1 done", 26, [](Board& b, std::unique_ptr<vme::Interrupter>&) { dma(b, 1); }},
        {"mailbox 0", 18, mailbox(0)},
        {"mailbox 3", 21, mailbox(3)},
        {"location monitor 0", 22, monitor(0)},
        {"location monitor 3", 25, monitor(3)},
        {"edge on IRQ1", 12, edge},
        {"our interrupt acknowledged", 13, acknowledged},
    };
    for (const Cause& c : cases) {
        for (bool watched : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (watched ? " watched" : " unwatched"));
            Board b;
            ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
            std::unique_ptr<vme::Interrupter> io;
            if (watched) enable(b, c.source);
            c.cause(b, io);
            const Sources seen = drain(b);
            if (watched) {
                EXPECT_EQ(seen, Sources{static_cast<std::uint16_t>(c.source)});
                EXPECT_EQ(b.reg_value(reg::INTS) >> inten_bit(c.source) & 1, 0u) << "cleared";
            } else {
                EXPECT_EQ(seen, Sources{});
            }
        }
    }
}

// A latched cause is reported once whatever the rearm mode: its status is
// cleared as it is reported, so the next pass does not find it again.
TEST_F(Events, LatchedCauseIsReportedOnceInEveryRearmMode) {
    for (std::uint8_t mode : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(mode));
        enable(26, mode);
        dma(b, 1);
        EXPECT_EQ(drain(), Sources{26});
        EXPECT_EQ(drain(), Sources{});
        EXPECT_EQ(enabled(26), mode == 0) << "a non-zero mode waits for the rearm";
        Vendor_Rearm_Source(b.ctx, 26);
        EXPECT_TRUE(enabled(26));
        EXPECT_EQ(drain(), Sources{}) << "nothing new to report after the rearm";
        Vendor_Disable_Source(b.ctx, 26);
    }
}

TEST_F(Events, MailboxVectorIsTheMailboxContents) {
    enable(19);
    gcsr_image(b);
    vme::RemoteMaster remote(b.bus(), "remote");
    ASSERT_TRUE(remote.write_value(vme::am::kA16NonPriv, 0x2014, 4, 0xCAFEF00D).ok());
    EXPECT_EQ(drain(), Sources{19});
    EXPECT_EQ(Vendor_Get_Vector(b.ctx, 19, nullptr), 0xCAFEF00Du);
}

// Two SYSFAIL pulses closer than the hold-off second: the second is held
// off until the second is up, and the timer comes back for it (a check too
// soon must not leave it off for good).
TEST_F(Events, SecondSysfailPulseWithinTheSecondIsReenabledWhenItIsUp) {
    enable(11);
    vme::LineDriver other(b.bus(), vme::Line::Sysfail);
    auto pulse = [&] {
        other.set(true);
        other.set(false);
    };
    pulse();
    EXPECT_EQ(drain(), Sources{11});
    EXPECT_FALSE(enabled(11));
    pass(std::chrono::milliseconds(500));
    EXPECT_TRUE(enabled(11)) << "the first hold-off ends";
    pass(std::chrono::milliseconds(100));
    pulse();
    EXPECT_EQ(drain(), Sources{11});
    EXPECT_FALSE(enabled(11));
    pass(std::chrono::milliseconds(500));
    EXPECT_FALSE(enabled(11)) << "1.1 s: within a second of the last re-enable";
    pass(std::chrono::milliseconds(450));
    EXPECT_TRUE(enabled(11)) << "1.5 s: re-enabled by the timer it set again";
    EXPECT_EQ(drain(), Sources{}) << "the pulse is over";
}

TEST_F(Events, MasterErrorLogMessageHasTheWholeRecord) {
    grammar::Request* r = open_name("\\V\\sEa(0#100)t(4)i(D)");
    ASSERT_NE(r, nullptr) << last_said();
    enable(10);
    (void)hal::read_register_ulong(r->master()->window.system_view->at(0x40));
    EXPECT_EQ(drain(), Sources{10});
    EXPECT_TRUE(
        b.said_text("VME Master Error at 40h, AM 9h XAM 0h Iack: 0 DS0,1_ 1,1 write_ 0 Lword_ 1 Berr_ 1 "
                    "2eST,OT 0,0. Error Log Overflow: No "))
        << last_said();
    EXPECT_EQ(b.reg_value(reg::VEAT) >> 31, 0u) << "the log cleared";
}

}  // namespace
}  // namespace tarnwick::backends::tsi148::testing

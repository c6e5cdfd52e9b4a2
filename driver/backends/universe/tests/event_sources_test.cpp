// Event sources on a brought-up board that only this chip shows: a bus
// error during its own acknowledge, each local cause with and without a
// watcher, the mailbox vectors, the panel switch.  The bodies every bridge
// row runs (VME levels, rearm modes, watcher counts, the hold-off, the
// master error log) are in driver/backends/tests/event_cases.cpp.

#include <chrono>
#include <functional>

#include "driver/backends/universe/tests/fixture.h"
#include "sim/universe/boards.h"
#include "sim/universe/registers.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/remote_master.h"
#include "sim/vme/slave.h"
#include "sim/vme/slave_window.h"

namespace tarnwick::backends::universe::testing {
namespace {

namespace reg = sim::universe::reg;
namespace vme = sim::vme;
constexpr std::array<std::uint32_t, 4> kWords{};

class Events : public ::testing::Test {
public:
    void up(std::string_view row = "XVME655", sim::universe::ChassisOptions o = {}) {
        io.reset();
        b.reset();
        b = std::make_unique<Board>(row, o);
        ASSERT_EQ(b->init(), platform::STATUS_SUCCESS);
    }
    void enable(unsigned source, std::uint8_t rearm = 0) { Vendor_Enable_Source(b->ctx, source, kWords, rearm); }
    std::uint16_t isr() { return Vendor_Isr(b->ctx); }
    // Every source the routine reports until it reports nothing.
    std::vector<std::uint16_t> drain() { return backends::testing::drain_sources(b->ctx); }
    std::uint32_t vector(unsigned source, std::uint8_t* flag = nullptr) {
        return Vendor_Get_Vector(b->ctx, source, flag);
    }
    std::uint32_t lint_en() { return static_cast<std::uint32_t>(b->chip().read_register(reg::LINT_EN)); }
    NTSTATUS control(std::uint32_t code, std::uint32_t arg, std::uint32_t* value = nullptr) {
        return Vendor_Control(b->ctx, code, arg, value);
    }
    std::unique_ptr<vme::Interrupter> io;  // an interrupter on the board's backplane
    std::unique_ptr<Board> b;
    ~Events() override { io.reset(); }
};

// A bus error while the chip acknowledges: a slave that, inside another
// master's cycle, enables the level, so the acknowledge meets a busy bus.
class EnableDuringCycle final : public sim::vme::Slave {
public:
    std::function<void()> action;
    sim::vme::SlaveReply read(const sim::vme::SlaveAccess&, std::span<std::byte>) override {
        return sim::vme::SlaveReply::ack();
    }
    sim::vme::SlaveReply write(const sim::vme::SlaveAccess&, std::span<const std::byte>) override {
        // The callback runs while the writing master still owns the bus, which is what makes an
        // acknowledge started here fail.
        if (action) action();
        return sim::vme::SlaveReply::ack();
    }
};

// Level 6 is already pending when the other master writes to 40000000h. The slave enables the
// source inside that write, the chip's acknowledge meets the busy bus, and the occurrence is still
// reported as 6, with the flag set to 1 to mark the failed acknowledge.
TEST_F(Events, BusErrorDuringAcknowledgeSetsTheFlag) {
    up();
    io = std::make_unique<vme::Interrupter>(b->bus(), vme::InterrupterOptions{"io board", 5});
    ASSERT_TRUE(io->request(6, 0x42));
    EnableDuringCycle slave;
    slave.action = [&] { enable(6); };
    // Declared after the slave, so it is destroyed first and does not refer to a dead slave.
    sim::vme::SlaveWindow window(b->bus(), slave);
    sim::vme::WindowPlacement at;
    at.space = sim::vme::Space::A32;
    at.ams = sim::vme::AmSet::of(sim::vme::Space::A32);
    at.base = 0x40000000;
    at.size = 0x100;
    ASSERT_EQ(window.map(at), sim::vme::MapError::None);
    sim::vme::RemoteMaster other(b->bus(), "other");
    ASSERT_TRUE(other.write_value(0x09, 0x40000000, 4, 1).ok());
    EXPECT_EQ(isr(), 6);
    std::uint8_t flag = 0;
    (void)vector(6, &flag);
    EXPECT_EQ(flag, 1);
}

// A read through a mapped window onto A32 0, where nothing answers.
void read_through_empty_window(Board& board) {
    grammar::Request r;
    r.kind = grammar::RequestKind::mapped;
    r.part = master_range(grammar::VmeSpace::a32, 0, 0x100);
    ASSERT_TRUE(Vendor_Open_Master(board.ctx, r));
    ASSERT_NE(r.master()->window.system_view, nullptr);
    (void)hal::read_register_ulong(r.master()->window.system_view->at(0x40));
    Vendor_Close_Master(board.ctx, r);
}

// One local cause per source, and whether the source is reported with and
// without a watcher.
struct CauseCase {
    const char* name;
    const char* row;
    unsigned source;
    // Raises the source once on a board that is already up. The fixture comes along for its
    // control calls and for io, which has to outlive the call.
    std::function<void(Events&, Board&)> cause;
};

TEST_F(Events, SourcesAreReportedOnlyWithWatchers) {
    auto level = [](int n) {
        return [n](Events& t, Board& board) {
            // Acknowledged when the source is enabled: a watcher enables it.
            t.io = std::make_unique<vme::Interrupter>(board.bus(), vme::InterrupterOptions{"io", 4});
            ASSERT_TRUE(t.io->request(n, 0x20 + n));
        };
    };
    auto mailbox = [](Events&, Board& board) {
        board.chip().write_register(reg::VRAI_BS, 0x2000);
        board.chip().write_register(reg::VRAI_CTL, reg::kCtlEn | reg::kVsiNonPriv | reg::kVsiData);
        vme::RemoteMaster remote(board.bus(), "remote");
        ASSERT_TRUE(remote.write_value(0x29, 0x2000 + reg::MBOX0, 4, 0x78563412).ok());
    };
    auto monitor = [](Events&, Board& board) {
        board.chip().write_register(reg::LM_BS, 0x300000);
        board.chip().write_register(reg::LM_CTL,
                                    reg::kCtlEn | 1u << reg::kCtlVasShift | reg::kVsiNonPriv | reg::kVsiData);
        vme::RemoteMaster remote(board.bus(), "remote");
        ASSERT_TRUE(remote.write_value(0x39, 0x300000, 2, 5).ok());
    };
    auto software = [](Events& t, Board&) {
        // A rising enable is the chip's software interrupt.
        std::uint32_t one = 1, zero = 0;
        t.control(VC_FIELD_WRITE, LINT_EN_SW_INT, &zero);
        t.control(VC_FIELD_WRITE, LINT_EN_SW_INT, &one);
    };
    auto acknowledged = [](Events& t, Board& board) {
        std::uint32_t vector = 0x40;
        ASSERT_EQ(t.control(VC_GEN_RAISE, 3, &vector), platform::STATUS_SUCCESS);
        vme::RemoteMaster handler(board.bus(), "handler");
        ASSERT_TRUE(handler.acknowledge(3, vme::Width::D8).ok());
    };
    auto owned = [](Events& t, Board&) {
        std::uint32_t n = 0;
        ASSERT_EQ(t.control(VC_BUS_LOCK, 1, &n), platform::STATUS_SUCCESS);
        t.control(VC_BUS_LOCK, 2, &n);
    };
    auto bus_error = [](Events&, Board& board) { read_through_empty_window(board); };
    auto panel = [](Events&, Board& board) { board.chassis.board->panel()->press(true); };
    auto dma_done = [](Events&, Board& board) {
        // Local RAM at 1 MB to the A32 memory board, interrupting when done.
        sim::universe::UniverseChip& chip = board.chip();
        chip.write_register(reg::DCTL, reg::kDctlL2v | 2u << 16 | 2u << 22);
        chip.write_register(reg::DTBC, 0x100);
        chip.write_register(reg::DLA, 0x100000);
        chip.write_register(reg::DVA, 0xA000);
        chip.write_register(reg::DGCS, reg::kDgcsGo | reg::kDgcsDone >> 8);
        ASSERT_TRUE(chip.wait_dma_idle(std::chrono::seconds(10)));
    };
    auto local_error = [](Events&, Board& board) {
        // A posted write from VME through a slave image onto PCI space that
        // nothing decodes.
        sim::universe::UniverseChip& chip = board.chip();
        const std::uint32_t at = reg::kVsiBase[1];
        chip.write_register(at + reg::kImageBs, 0x40000000);
        chip.write_register(at + reg::kImageBd, 0x40010000);
        chip.write_register(at + reg::kImageTo, 0xFED80000 - 0x40000000);
        chip.write_register(at, reg::kCtlEn | reg::kVsiPwen | 2u << reg::kCtlVasShift | reg::kVsiNonPriv |
                                    reg::kVsiSuper | reg::kVsiData | reg::kVsiProgram);
        vme::RemoteMaster remote(board.bus(), "remote");
        ASSERT_TRUE(remote.write_value(0x09, 0x40000008, 4, 1).ok());
    };
    const CauseCase cases[] = {
        {"VIRQ1", "XVME655", 1, level(1)},
        {"VIRQ2", "XVME655", 2, level(2)},
        {"VIRQ3", "XVME655", 3, level(3)},
        {"VIRQ4", "XVME655", 4, level(4)},
        {"VIRQ5", "XVME655", 5, level(5)},
        {"VIRQ6", "XVME655", 6, level(6)},
        {"VIRQ7", "XVME655", 7, level(7)},
        {"mailbox 0", "XVME655", 18, mailbox},
        {"location monitor 0", "XVME655", 22, monitor},
        {"SW_INT", "XVME655", 12, software},
        {"SW_IACK", "XVME655", 13, acknowledged},
        {"VOWN", "XVME655", 16, owned},
        {"bus error count", "XVME655", 10, bus_error},
        {"panel switch", "XVME653", 9, panel},
        {"DMA done", "XVME655", 15, dma_done},
        {"local bus error", "XVME655", 14, local_error},
    };
    for (const CauseCase& c : cases) {
        for (bool watched : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (watched ? " watched" : " unwatched"));
            up(c.row);
            // Other sources that may come along (the acknowledge of a
            // generated interrupt comes with nothing else).
            if (watched) enable(c.source);
            while (isr() != 0) {
            }
            c.cause(*this, *b);
            const std::vector<std::uint16_t> seen = drain();
            if (watched) {
                EXPECT_EQ(seen, std::vector<std::uint16_t>{static_cast<std::uint16_t>(c.source)});
            } else {
                EXPECT_EQ(seen, std::vector<std::uint16_t>{});
            }
            // (A switch still held down is the next interrupt's press.)
            if (c.source != 9) {
                EXPECT_EQ(isr(), 0) << "the cause was cleared";
            }
        }
    }
}

TEST_F(Events, MailboxVectorIsTheMailboxContents) {
    up();
    // Source 18 is mailbox 0, so 19 is mailbox 1, whose register lies four bytes after MBOX0.
    enable(19);
    b->chip().write_register(reg::VRAI_BS, 0x2000);
    b->chip().write_register(reg::VRAI_CTL, reg::kCtlEn | reg::kVsiNonPriv | reg::kVsiData);
    vme::RemoteMaster remote(b->bus(), "remote");
    ASSERT_TRUE(remote.write_value(0x29, 0x2000 + reg::MBOX0 + 4, 4, 0x78563412).ok());
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{19});
    // The bytes keep their addresses between the big-endian VME bus and the little-endian
    // register: 78h, 56h, 34h, 12h in ascending order read back as 12345678h.
    EXPECT_EQ(vector(19), 0x12345678u);
}

TEST_F(Events, FirstChipHasNoMailboxSources) {
    sim::universe::ChassisOptions o;
    o.revision = 0;
    up("XVME655", o);
    enable(18);
    // On revision 0 the enable has no effect: LINT_EN bits from 16 up, where the mailbox enables
    // sit, stay clear.
    EXPECT_EQ(lint_en() >> 16, 0u);
}

TEST_F(Events, PanelSwitchPressCountsOncePerInterrupt) {
    up("XVME653");
    enable(9);
    // The first watcher sets bit 20h of port 218h, and the last one to leave clears it again at
    // the end of the test.
    EXPECT_EQ(b->hal->read_port_uchar(0x218) & 0x20, 0x20) << "switch interrupt armed";
    b->chassis.board->panel()->press(true);
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{9}) << "not again within the same interrupt";
    // Released before the next drain, because a switch still held would count as a press in the
    // next interrupt.
    b->chassis.board->panel()->press(false);
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{});
    b->chassis.board->panel()->press(true);
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{9});
    Vendor_Disable_Source(b->ctx, 9);
    EXPECT_EQ(b->hal->read_port_uchar(0x218) & 0x20, 0);
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing

// Outbound windows through the names the core opens: the mapped request
// checks and their messages, where windows go on VME and in the access map,
// what the chip's window registers hold, views that reach VME memory with
// the window's cycles, reuse and exhaustion, file opens on window 0 and the
// file transfer this bridge refuses, and the read-modify-write address.

#include <array>

#include "driver/backends/tsi148/tests/fixture.h"
#include "platform/hal/io_access.h"
#include "sim/vme/address_modifier.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::tsi148::testing {
namespace {

namespace am = sim::vme::am;

class Master : public BoardTest {
protected:
    // OTAT of window n, and its fields.
    std::uint32_t otat(unsigned n) { return b.reg_value(reg::outbound(n, reg::kOtat)); }
    static std::uint32_t amode(std::uint32_t at) { return at & reg::kAtAmodeMask; }
    static std::uint32_t tm(std::uint32_t at) { return (at >> reg::kAtTmShift) & 7; }
    static const hal::IoSpace& view(const grammar::Request& r) { return *r.master()->window.system_view; }
};

TEST_F(Master, RefusedRequestsNameTheirReason) {
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"\\V\\sEa(a000#100)i(D)",
         "On this processor, PCI targets from VME with swapping can only happen with 8 byte maximum transfers."},
        {"\\V\\sEa(a000#100)t(4)",
         "Parameter error: This hardware can only support release on request or release when done maps."},
        {"\\V\\sEa(a000#100)t(4)i(D)f(P)", "Parameter error: can only do binary formats f(B) when mapping memory."},
        {"\\V\\sU(29)a(a000#100)t(4)i(D)", "The TSI 148 cannot support outbound user AM code 29h"},
        {"\\V\\sEa(a000#100)t(4)i(D)c(L)", "MBLT, 2eVME and 2eSST cycles can only be 64 bits wide on the TSI148."},
        {"\\V\\sEa(a000#100)t(8)i(D)", "Single or BLT VME cycles can be at most 32 bits wide."},
        {"\\V\\sEa(a000#100)t(1)i(D)", "The TSI148 can't limit transfers below 16 bits wide"},
        {"\\V\\sEa(a000#20000000)t(4)i(D)", "Requested high address 20009FFF beyond VME space limit of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.said.clear();
        EXPECT_EQ(open_name(c.name), nullptr);
        std::string all;
        for (const auto& s : b.said) all += s + "\n";
        EXPECT_TRUE(b.said_text(c.message)) << all;
    }
    // Nothing was left enabled by the refusals.
    for (unsigned n = 0; n < kOutboundWindows; ++n) EXPECT_EQ(otat(n) & reg::kOtatEn, 0u) << n;
}

TEST_F(Master, WindowsTakeTheirPlaceAndTheirCycles) {
    struct Case {
        const char* name;
        std::uint64_t vme_base;  // where the window sits on VME
        std::uint32_t amode, tm, dbw, sup, pgm, rate;
    };
    const Case cases[] = {
        {"\\V\\sIa(10#10)t(2)i(D)", 0, 0, 0, 0, 0, 0, 0},
        {"\\V\\sSa(1000#100)t(4)rSwSi(D)c(B)", 0, 1, 1, 1, 1, 0, 0},
        {"\\V\\sEa(123456#100)t(4)i(D)c(P)", 0x120000, 2, 0, 1, 0, 1, 0},
        // User code 1Ah: USER3 with SUP and PGM from the code's low bits.
        {"\\V\\sU(1A)a(a000#100)t(4)i(D)", 0, 10, 0, 1, 1, 0, 0},
        // 2eSST at 300 MB/s: rate 1.
        {"\\V\\sEa(a000#100)t(8)i(D)c(T{300})", 0, 2, 4, 1, 0, 0, 1},
    };
    std::vector<grammar::Request*> opened;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grammar::Request* r = open_name(c.name);
        ASSERT_NE(r, nullptr) << last_said();
        opened.push_back(r);
        // The highest window was free each time: the first open took 7.
        const int n = b.state().masters.at(r).window;
        const OutboundWindow& w = b.state().windows[static_cast<unsigned>(n)];
        EXPECT_EQ(w.vme_base, c.vme_base);
        const std::uint32_t at = otat(static_cast<unsigned>(n));
        EXPECT_NE(at & reg::kOtatEn, 0u);
        EXPECT_EQ(amode(at), c.amode);
        EXPECT_EQ(tm(at), c.tm);
        EXPECT_EQ((at >> reg::kAtDbwShift) & 3, c.dbw);
        EXPECT_EQ((at & reg::kAtSup) != 0, c.sup != 0);
        EXPECT_EQ((at & reg::kAtPgm) != 0, c.pgm != 0);
        EXPECT_EQ((at >> reg::kAt2esstmShift) & 7, c.rate);
        // The translation: PCI start of the window maps onto its VME base.
        const std::uint64_t pci = (std::uint64_t{b.reg_value(reg::outbound(n, reg::kOtsau))} << 32) |
                                  b.reg_value(reg::outbound(n, reg::kOtsal));
        const std::uint64_t offset = (std::uint64_t{b.reg_value(reg::outbound(n, reg::kOtofu))} << 32) |
                                     b.reg_value(reg::outbound(n, reg::kOtofl));
        EXPECT_EQ(pci, w.pci_base);
        EXPECT_EQ(pci + offset, c.vme_base);
        EXPECT_EQ(r->master()->window.physical, w.pci_base + (r->master()->start - c.vme_base));
    }
    EXPECT_EQ(b.state().masters.at(opened.front()).window, 7);
    EXPECT_EQ(b.state().masters.at(opened.back()).window, 3);
}

TEST_F(Master, ViewReachesVmeMemoryWithTheWindowsCycles) {
    grammar::Request* r = open_name("\\V\\sEa(a000#100)t(4)i(D)");
    ASSERT_NE(r, nullptr) << last_said();
    ASSERT_NE(r->master()->window.system_view, nullptr);
    EXPECT_TRUE(r->master()->window.map_needed);
    b.bus().clear_log();
    const std::array<std::uint32_t, 2> words{0x12345678, 0xCAFEF00D};
    hal::write_register_buffer_ulong(view(*r).at(0), words);
    const auto log = b.bus().log();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& e : log) {
        EXPECT_EQ(e.am, am::kA32NonPrivData);
        EXPECT_EQ(e.width, sim::vme::Width::D32);
        EXPECT_EQ(e.direction, sim::vme::Direction::Write);
    }
    // PCI byte n is VME byte n.
    EXPECT_EQ(b.memory("a32-memory").peek(0x2000, 4), 0x78563412u);
    sim::vme::RemoteMaster remote(b.bus());
    ASSERT_TRUE(remote.write_value(am::kA32NonPrivData, 0xA010, 4, 0x11223344));
    EXPECT_EQ(hal::read_register_ulong(view(*r).at(0x10)), 0x44332211u);
}

TEST_F(Master, WindowsAreSharedByLikeRequestsUntilTheLastCloses) {
    grammar::Request* a = open_name("\\V\\sEa(a000#100)t(4)i(D)");
    grammar::Request* same = open_name("\\V\\sEa(a100#100)t(4)i(D)");
    grammar::Request* other = open_name("\\V\\sEa(a000#100)t(2)i(D)");
    ASSERT_TRUE(a && same && other) << last_said();
    EXPECT_EQ(b.state().masters.at(a).window, 7);
    EXPECT_EQ(b.state().masters.at(same).window, 7);
    EXPECT_EQ(b.state().masters.at(other).window, 6) << "another width takes a window of its own";
    close_name(a);
    EXPECT_NE(otat(7) & reg::kOtatEn, 0u);
    close_name(same);
    EXPECT_EQ(otat(7) & reg::kOtatEn, 0u) << "the last user turns it off";
}

TEST_F(Master, LaterRequestsFollowTheFirstsBusSettingsAndWindowsRunOut) {
    ASSERT_NE(open_name("\\V\\sEa(a000#100)t(4)i(D)"), nullptr);
    EXPECT_EQ(open_name("\\V\\sEa(10000#100)t(4)i(D)c(2)"), nullptr);
    EXPECT_TRUE(b.said_text("Parameter error: can only support one active bus request level"));
    EXPECT_EQ(open_name("\\V\\sEa(10000#100)t(4)i(D)c(F)"), nullptr);
    EXPECT_TRUE(b.said_text("Parameter error: can only support one demand/fair mode"));
    // Six more windows with cycles of their own, then none is left.
    for (const char* name : {"\\V\\sEa(10000#100)t(2)i(D)", "\\V\\sSa(1000#100)t(4)i(D)", "\\V\\sSa(1000#100)t(2)i(D)",
                             "\\V\\sIa(10#10)t(2)i(D)", "\\V\\sIa(10#10)t(4)i(D)", "\\V\\sEa(10000#100)t(4)i(D)c(P)"})
        ASSERT_NE(open_name(name), nullptr) << name << ": " << last_said();
    EXPECT_EQ(open_name("\\V\\sEa(10000#100)t(4)i(D)c(B)"), nullptr);
    EXPECT_TRUE(
        b.said_text("No free or compatible for multi-use TSI148 local mapped to VME registers remain given "
                    "other pre-existing requests."));
    EXPECT_EQ(b.reg_value(reg::VMCTRL) >> reg::kVmctrlVrelShift & 3, 1u) << "release set by the first";
}

TEST_F(Master, FileOpensUseWindowZeroAndTransfersMoveNothing) {
    grammar::Request* r = open_name("\\M\\sEa(a000#100)t(4)");
    ASSERT_NE(r, nullptr) << last_said();
    EXPECT_NE(otat(0) & reg::kOtatEn, 0u);
    EXPECT_EQ(b.state().masters.at(r).physical, b.state().map_start + 0xA000);
    std::array<std::byte, 16> data{};
    const TransferResult t = Vendor_Transfer(b.ctx, VmeTransfer{false, 0, data}, *r->master(), 0);
    EXPECT_EQ(t.bytes_done, 0u);
    EXPECT_EQ(t.status, platform::STATUS_DEVICE_DATA_ERROR);
}

TEST_F(Master, OnlyEightWindowsExist) {
    WindowSettings w;
    w.pci_start = b.state().map_start;
    w.pci_end = w.pci_start + 0xFFFF;
    auto block = [&] {
        std::vector<std::uint32_t> v;
        for (std::uint32_t off = 0x100; off < 0x1000; off += 4) v.push_back(b.reg_value(off));
        return v;
    };
    const auto before = block();
    EXPECT_FALSE(program_window(b.ctx, b.state(), 8, w));
    EXPECT_TRUE(b.said_text("Only 8 f(PCI)->VME outbound registers on the TSI148"));
    EXPECT_EQ(block(), before) << "no register written for a ninth window";
    EXPECT_TRUE(program_window(b.ctx, b.state(), 7, w));
    w.pci_start += 0x10;
    EXPECT_FALSE(program_window(b.ctx, b.state(), 7, w));
    EXPECT_TRUE(b.said_text("Software bug: Illegal PCI->VME PCI Start Address"));
}

TEST_F(Master, ReadModifyWriteAtTheMappedWindowsFirstLongword) {
    b.memory("a32-memory").poke(0x2000, 4, 0x12345678);
    // Enable the low byte lane; its bits equal to the compare take the swap.
    grammar::Request* r = open_name("\\V\\sEa(a000#100)t(4)i(D)V(FF,12,AB)");
    ASSERT_NE(r, nullptr) << last_said();
    b.bus().clear_log();
    EXPECT_EQ(hal::read_register_ulong(view(*r).at(0)), 0x78563412u);
    ASSERT_EQ(b.bus().log().size(), 1u);
    EXPECT_EQ(b.bus().log()[0].kind, sim::vme::CycleKind::ReadModifyWrite);
    EXPECT_EQ(b.memory("a32-memory").peek(0x2000, 4), 0xAB345678u);
    hal::read_register_ulong(view(*r).at(4));
    EXPECT_EQ(b.bus().log().back().kind, sim::vme::CycleKind::Single);
    // The address must be a longword's, inside an enabled window.
    EXPECT_FALSE(setup_rmw(b.ctx, b.state(), r->master()->window.physical + 2, 0, 0, 0, true));
    EXPECT_TRUE(b.said_text("The TSI148 RMW address has to be on a 32 bit boundary"));
    EXPECT_FALSE(setup_rmw(b.ctx, b.state(), 0x10000, 0, 0, 0, true));
    EXPECT_TRUE(b.said_text("Attempt to map RMW PCI Address 10000h that isn't mapped onto VME."));
    close_name(r);
    EXPECT_EQ(b.reg_value(reg::VMCTRL) & reg::kVmctrlRmwen, 0u);
}

}  // namespace
}  // namespace tarnwick::backends::tsi148::testing

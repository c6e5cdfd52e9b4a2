// The window: each page reaches VME through its map register (address,
// code, byte swap) or the remote card's dual-port RAM, checked in the memory
// boards and the cycle log; bus errors, pages that steer nothing, and direct
// views of plain memory.
#include "sim/bit3/tests/fixture.h"

namespace tarnwick::sim::bit3::testing {
namespace {

using vme::am::kA16NonPriv;
using vme::am::kA24NonPrivBlt;
using vme::am::kA24NonPrivData;
using vme::am::kA24SuperProgram;
using vme::am::kA32NonPrivData;
using vme::am::kA32SuperData;

struct CycleCase {
    const char* what;
    uint8_t am;
    uint32_t vme;  // VME address of the access
    unsigned size;
    vme::CycleKind kind;
    vme::Width width;
    unsigned cycles;
};

class WindowCycles : public AdapterTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(WindowCycles, WriteAndReadBackThroughPageSeven) {
    const CycleCase& c = GetParam();
    map(7, page_word(c.vme, c.am));
    const uint64_t at = 7 * reg::kPageSize + (c.vme & 0xFFF);
    const uint64_t value = 0x1122334455667788ull & ((c.size == 8) ? ~0ull : (1ull << (8 * c.size)) - 1);
    cycles();
    wr(at, c.size, value);
    auto log = cycles();
    ASSERT_EQ(log.size(), c.cycles) << c.what;
    EXPECT_EQ(log[0].am, c.am);
    EXPECT_EQ(log[0].kind, c.kind);
    EXPECT_EQ(log[0].width, c.width);
    EXPECT_EQ(log[0].address, c.vme);
    EXPECT_EQ(log[0].direction, vme::Direction::Write);
    EXPECT_EQ(log[0].master, adapter().master().id());
    EXPECT_EQ(rd(at, c.size), value) << c.what;
    EXPECT_EQ(in(reg::LOC_STATUS), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WindowCycles,
    ::testing::Values(
        CycleCase{"A16 D16", kA16NonPriv, 0x0106, 2, vme::CycleKind::Single, vme::Width::D16, 1},
        CycleCase{"A24 D32", kA24NonPrivData, 0x012340, 4, vme::CycleKind::Single, vme::Width::D32, 1},
        CycleCase{"A24 program D8", kA24SuperProgram, 0x000FFF, 1, vme::CycleKind::Single, vme::Width::D8, 1},
        CycleCase{"A24 block", kA24NonPrivBlt, 0x0000F0, 4, vme::CycleKind::Block, vme::Width::D32, 1},
        CycleCase{"A32 supervisory D32", kA32SuperData, 0x0000A000, 4, vme::CycleKind::Single, vme::Width::D32, 1},
        CycleCase{"A32 64 bits as two D32", kA32NonPrivData, 0x0000A008, 8, vme::CycleKind::Single, vme::Width::D32, 2},
        CycleCase{"A32 misaligned D32 as D8 + D16 + D8", kA32NonPrivData, 0x0000A101, 4, vme::CycleKind::Single,
                  vme::Width::D8, 3}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(AdapterTest, PagesSteerTheirOwnVmePages) {
    map(0, page_word(0x9000, kA32NonPrivData));
    map(1, page_word(0x0000, kA24NonPrivData));
    map(8191, page_word(0xB000, kA32NonPrivData));
    wr(0x0010, 4, 0xA1A2A3A4);
    wr(0x1010, 4, 0xB1B2B3B4);
    wr(8191ull * reg::kPageSize + 0xFFC, 4, 0xC1C2C3C4);
    // PCI byte n is VME byte n: a little-endian longword lands low byte first.
    EXPECT_EQ(a32().peek(0x9010 - 0x8000, 4), 0xA4A3A2A1u);
    EXPECT_EQ(a24().peek(0x10, 4), 0xB4B3B2B1u);
    EXPECT_EQ(a32().peek(0xBFFC - 0x8000, 4), 0xC4C3C2C1u);
}

TEST_F(AdapterTest, ByteSwapReversesEachUnit) {
    map(2, page_word(0xA000, kA32NonPrivData, reg::kMapFunctionVme, true));
    wr(0x2000, 4, 0x11223344);
    EXPECT_EQ(a32().peek(0x2000, 4), 0x11223344u) << "the number reads in VME byte order";
    wr(0x2010, 2, 0xAABB);
    EXPECT_EQ(a32().peek(0x2010, 2), 0xAABBu);
    wr(0x2020, 1, 0x5A);
    EXPECT_EQ(a32().peek(0x2020, 1), 0x5Au);
    a32().poke(0x2030, 4, 0xCAFEF00D);
    EXPECT_EQ(rd(0x2030, 4), 0xCAFEF00Du);
}

TEST_F(AdapterTest, BusErrorLatchesRemoteBusError) {
    out(reg::LOC_INT_CTRL, reg::kIntErrorEnable);
    map(3, page_word(0x0, kA32NonPrivData));  // A32 0: nothing answers
    EXPECT_FALSE(interrupt());
    EXPECT_EQ(rd(0x3000, 4), 0xFFFFFFFFu);
    EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusRemoteBusError);
    EXPECT_TRUE(interrupt());
    EXPECT_EQ(in(reg::LOC_INT_CTRL)&reg::kIntPending, reg::kIntPending);
    out(reg::LOC_CMD1, reg::kCmd1ClearStatus);
    EXPECT_EQ(in(reg::LOC_STATUS), 0);
    EXPECT_FALSE(interrupt());
}

TEST_F(AdapterTest, PagesThatSteerNothingRunNoCycle) {
    const uint32_t words[] = {
        reg::kMapInvalid,                                                      // power-up state
        page_word(0xA000, kA32NonPrivData) | reg::kMapInvalid,                 // marked invalid
        page_word(0xA000, kA32NonPrivData) & ~reg::kMapRemote,                 // bit 3 clear
        page_word(0xA000, kA32NonPrivData) & ~(3u << reg::kMapFunctionShift),  // function 0
    };
    a32().poke(0x2000, 4, 0x01020304);
    for (uint32_t w : words) {
        map(4, w);
        cycles();
        EXPECT_EQ(rd(0x4000, 4), 0xFFFFFFFFu) << std::hex << w;
        wr(0x4000, 4, 0);
        EXPECT_TRUE(cycles().empty()) << std::hex << w;
    }
    EXPECT_EQ(a32().peek(0x2000, 4), 0x01020304u);
    EXPECT_NE(config(0x04) >> 16 & 0x0800, 0u) << "signalled target abort";
}

TEST_F(AdapterTest, DualPortRamIsReachedWithoutVmeCycles) {
    build("dual_port_size = 64K\ndual_port_space = A32\ndual_port_base = 0x40000000\n");
    reset_remote();
    map(9, page_word(0x40001000, 0, reg::kMapFunctionDualPort));
    cycles();
    wr(9 * reg::kPageSize + 0x20, 4, 0x87654321);
    EXPECT_TRUE(cycles().empty()) << "the PC reaches the card's RAM over the cable only";
    vme::MemoryBoard& ram = *adapter().dual_port();
    EXPECT_EQ(ram.peek(0x1020, 4), 0x21436587u);
    vme::RemoteMaster other(bus(), "other");
    EXPECT_EQ(other.read_value(kA32NonPrivData, 0x40001020, 4).value, 0x21436587u) << "VME sees the same bytes";
    ASSERT_TRUE(other.write_value(kA32NonPrivData, 0x40001024, 4, 0x0A0B0C0D).ok());
    EXPECT_EQ(rd(9 * reg::kPageSize + 0x24, 4), 0x0D0C0B0Au);
    // Past the installed RAM the card answers with an error.
    map(10, page_word(0x40010000, 0, reg::kMapFunctionDualPort));
    EXPECT_EQ(rd(10 * reg::kPageSize, 4), 0xFFFFFFFFu);
    EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusRemoteBusError);
}

TEST_F(AdapterTest, DirectViewsCoverRunsOfPlainMemory) {
    for (unsigned p = 0; p < 3; ++p) map(20 + p, page_word(0x9000 + p * reg::kPageSize, kA32NonPrivData));
    const uint64_t start = window_base() + 20 * reg::kPageSize + 0x10;
    auto view = machine().memory().direct_view(start, 2 * reg::kPageSize);
    ASSERT_TRUE(view);
    std::memcpy(view->bytes.data(), "\x01\x02\x03\x04", 4);
    EXPECT_EQ(a32().peek(0x1010, 4), 0x01020304u);
    // A page out of the run, a swapped page, or plain memory nowhere: no view.
    map(21, page_word(0xF000, kA32NonPrivData));
    EXPECT_FALSE(machine().memory().direct_view(start, 2 * reg::kPageSize));
    EXPECT_TRUE(machine().memory().direct_view(start, reg::kPageSize - 0x10));
    map(20, page_word(0x9000, kA32NonPrivData, reg::kMapFunctionVme, true));
    EXPECT_FALSE(machine().memory().direct_view(start, 16));
    map(20, page_word(0x0, kA32NonPrivData));
    EXPECT_FALSE(machine().memory().direct_view(start, 16));
}

}  // namespace
}  // namespace tarnwick::sim::bit3::testing

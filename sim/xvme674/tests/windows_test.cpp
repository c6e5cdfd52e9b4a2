// The master windows seen from the far side: the code, address and width of
// each cycle in the backplane's log and the bytes in the memory boards;
// byte swapping, the paged window's page ports, bus errors and their latch,
// interrupt acknowledge cycles, direct views.
#include "sim/vme/interrupter.h"
#include "sim/xvme674/tests/fixture.h"

namespace tarnwick::sim::xvme674::testing {
namespace {

struct WindowCase {
    const char* name;
    uint64_t host;       // host physical address
    const char* memory;  // the board it reaches
    uint64_t offset;     // offset in that board
    uint8_t non_privileged;
    uint8_t supervisory;
};

TEST_F(BoardTest, EachWindowReachesItsSpaceWithTheModesCode) {
    out(port::kPageLow, 0x01);  // page 00010000h
    const WindowCase cases[] = {
        {"A16", kA16Window + 0x10, "a16-memory", 0x10, vme::am::kA16NonPriv, vme::am::kA16Super},
        {"A24", kA24Window + 0x4000, "a24-memory", 0x4000, vme::am::kA24NonPrivData, vme::am::kA24SuperData},
        {"A32 direct", kA32Direct + 0x20, "direct-memory", 0x20, vme::am::kA32NonPrivData, vme::am::kA32SuperData},
        {"paged", kPagedWindow + 0x100, "a32-memory", 0x10100 - 0x8000, vme::am::kA32NonPrivData,
         vme::am::kA32SuperData},
    };
    uint32_t value = 0x11223344;
    for (const WindowCase& c : cases) {
        for (const bool super : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (super ? " supervisory" : " non-privileged"));
            out(port::kMasterMode, port::kMasterEnable | port::kNoSwap | (super ? port::kSupervisory : 0));
            write(c.host, 4, ++value);
            const vme::LogEntry e = last_cycle();
            EXPECT_EQ(e.am, super ? c.supervisory : c.non_privileged);
            EXPECT_EQ(e.width, vme::Width::D32);
            EXPECT_EQ(e.direction, vme::Direction::Write);
            // No swap: host byte n is VME byte n.
            EXPECT_EQ(memory(c.memory).peek(c.offset, 4), __builtin_bswap32(value));
            EXPECT_EQ(read(c.host, 4), value);
            EXPECT_EQ(last_cycle().direction, vme::Direction::Read);
        }
    }
}

TEST_F(BoardTest, ProgramCodesWhereTheSpaceHasThem) {
    out(port::kMasterMode, port::kMasterEnable | port::kNoSwap | port::kProgram);
    read(kA24Window, 4);
    EXPECT_EQ(last_cycle().am, vme::am::kA24NonPrivProgram);
    out(port::kMasterMode, port::kMasterEnable | port::kNoSwap | port::kProgram | port::kSupervisory);
    read(kPagedWindow + 0x8000, 4);
    EXPECT_EQ(last_cycle().am, vme::am::kA32SuperProgram);
    read(kA16Window, 2);
    EXPECT_EQ(last_cycle().am, vme::am::kA16Super) << "A16 has data codes only";
}

TEST_F(BoardTest, AccessesSplitIntoAlignedCyclesAndSwapByUnit) {
    out(port::kMasterMode, port::kMasterEnable | port::kNoSwap);
    bus().clear_log();
    write(kA16Window + 1, 4, 0x44332211);  // bytes 1..4: D8, D16, D8
    const auto log = bus().log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].width, vme::Width::D8);
    EXPECT_EQ(log[1].width, vme::Width::D16);
    EXPECT_EQ(log[1].address, 2u);
    EXPECT_EQ(log[2].width, vme::Width::D8);
    EXPECT_EQ(memory("a16-memory").peek(1, 4), 0x11223344u);

    // Swapping (36h bit 3 clear): a 16- or 32-bit number keeps its value on
    // VME, a byte is unchanged.
    out(port::kMasterMode, port::kMasterEnable);
    write(kA16Window + 0x20, 2, 0xBEEF);
    EXPECT_EQ(memory("a16-memory").peek(0x20, 2), 0xBEEFu);
    write(kA16Window + 0x24, 4, 0xCAFEF00D);
    EXPECT_EQ(memory("a16-memory").peek(0x24, 4), 0xCAFEF00Du);
    EXPECT_EQ(read(kA16Window + 0x24, 4), 0xCAFEF00Du);
    write(kA16Window + 0x28, 1, 0x7E);
    EXPECT_EQ(memory("a16-memory").peek(0x28, 1), 0x7Eu);
}

TEST_F(BoardTest, PagePortsSteerThePagedWindow) {
    out(port::kMasterMode, port::kMasterEnable | port::kNoSwap);
    vme::MemoryBoard& a32 = memory("a32-memory");  // VME 8000h..107FFFh
    // Page 0: E0000h + FFFCh is VME FFFCh; page 1 continues at 10000h.
    write(kPagedWindow + 0xFFFC, 4, 0x04030201);
    out(port::kPageLow, 0x01);
    write(kPagedWindow, 4, 0x08070605);
    EXPECT_EQ(a32.peek(0xFFFC - 0x8000, 8), 0x0102030405060708u);
    EXPECT_EQ(board().page_base(), 0x10000u);
    // The high page port supplies A31..A24.
    out(port::kPageHigh, 0x40);
    out(port::kPageLow, 0x00);
    EXPECT_EQ(board().page_base(), 0x40000000u);
    write(kPagedWindow + 0x30, 2, 0xA55A);
    EXPECT_EQ(memory("direct-memory").peek(0x30, 2), 0x5AA5u);
    EXPECT_EQ(last_cycle().address, 0x40000030u);
}

TEST_F(BoardTest, MasterEnableClearRunsNoCycles) {
    out(port::kMasterMode, 0x08);
    bus().clear_log();
    EXPECT_EQ(read(kA24Window, 4), 0xFFFFFFFFu);
    write(kA24Window, 4, 0x1234);
    EXPECT_TRUE(bus().log().empty());
    EXPECT_EQ(memory("a24-memory").peek(0, 4), 0u);
}

TEST_F(BoardTest, BusErrorLatchesUntilTheEnableIsTakenLow) {
    out(port::kControl, port::kFailDark | port::kEventInterrupts);
    out(port::kEventEnable, port::kBusErrorEnable);
    EXPECT_FALSE(isa_line());
    EXPECT_EQ(read(kA32Direct + 0x100000, 4), 0xFFFFFFFFu) << "nothing answers there";
    EXPECT_TRUE(last_cycle().status == vme::Status::BusError);
    EXPECT_NE(in(port::kEventStatus)&port::kBusErrorLatched, 0);
    EXPECT_TRUE(isa_line());
    // A good cycle leaves the latch set.
    read(kA32Direct, 4);
    EXPECT_NE(in(port::kEventStatus)&port::kBusErrorLatched, 0);
    out(port::kEventEnable, 0);
    EXPECT_EQ(in(port::kEventStatus)&port::kBusErrorLatched, 0);
    EXPECT_FALSE(isa_line());
    out(port::kEventEnable, port::kBusErrorEnable);
    EXPECT_FALSE(isa_line());
    // A write that ends in a bus error latches too.
    write(kA24Window + 0x200000, 2, 0);
    EXPECT_TRUE(isa_line());
}

TEST_F(BoardTest, AcknowledgeSpaceRunsIackCycles) {
    vme::Interrupter d8(bus(), vme::InterrupterOptions{"d8", 3});
    vme::Interrupter d16(bus(), vme::InterrupterOptions{"d16", 4, vme::Width::D16});
    ASSERT_TRUE(d8.request(3, 0x42));
    ASSERT_TRUE(d16.request(5, 0xBEEF));
    EXPECT_EQ(in(port::kIrqStatus), (1u << 3) | (1u << 5));
    EXPECT_EQ(read(kIackSpace + 7, 1), 0x42u) << "byte 2n + 1 acknowledges level n";
    EXPECT_EQ(last_cycle().kind, vme::CycleKind::Acknowledge);
    EXPECT_EQ(last_cycle().address, 3u);
    EXPECT_EQ(in(port::kIrqStatus), 1u << 5);
    EXPECT_EQ(read(kIackSpace + 10, 2), 0xBEEFu) << "the word at 2n with D16";
    EXPECT_EQ(last_cycle().width, vme::Width::D16);
    EXPECT_EQ(in(port::kIrqStatus), 0u);
    // Nobody on the level: the acknowledge ends in a bus error.
    EXPECT_EQ(in(port::kEventStatus)&port::kBusErrorLatched, 0);
    EXPECT_EQ(read(kIackSpace + 3, 1), 0xFFu);
    EXPECT_NE(in(port::kEventStatus)&port::kBusErrorLatched, 0);
    // Other offsets and sizes run nothing.
    bus().clear_log();
    EXPECT_EQ(read(kIackSpace + 0, 2), 0xFFFFu);
    EXPECT_EQ(read(kIackSpace + 4, 4), 0xFFFFFFFFu);
    EXPECT_TRUE(bus().log().empty());
}

TEST_F(BoardTest, DirectViewsShowTheBoardsBytesWhenNothingIsSwapped) {
    auto& mem = machine().memory();
    EXPECT_FALSE(mem.direct_view(kA24Window, 0x1000)) << "swapping on at power-up";
    out(port::kMasterMode, port::kMasterEnable | port::kNoSwap);
    auto a24 = mem.direct_view(kA24Window + 0x1000, 0x1000);
    ASSERT_TRUE(a24);
    a24->bytes[0] = std::byte{0x5C};
    EXPECT_EQ(memory("a24-memory").peek(0x1000, 1), 0x5Cu);
    EXPECT_TRUE(mem.direct_view(kA32Direct, 0x10000));
    EXPECT_FALSE(mem.direct_view(kA32Direct + 0x10000, 0x1000)) << "no board there";
    // The paged window's view is the page selected when it is taken.
    out(port::kPageLow, 0x02);
    auto paged = mem.direct_view(kPagedWindow, 0x100);
    ASSERT_TRUE(paged);
    paged->bytes[0] = std::byte{0x77};
    EXPECT_EQ(memory("a32-memory").peek(0x20000 - 0x8000, 1), 0x77u);
    EXPECT_FALSE(mem.direct_view(kIackSpace, 16));
}

}  // namespace
}  // namespace tarnwick::sim::xvme674::testing

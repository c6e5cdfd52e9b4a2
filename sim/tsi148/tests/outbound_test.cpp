// Outbound windows from the PCI side against the memory boards and the
// cycle log: address modes, cycle types and widths, translation, the
// window's inclusive end, the VME error log, read-modify-write cycles and
// direct views.
#include "sim/tsi148/tests/fixture.h"
#include "sim/vme/byte_order.h"

namespace tarnwick::sim::tsi148::testing {
namespace {

struct WindowCase {
    const char* name;
    uint32_t otat;
    const char* board;
    uint64_t vme;   // VME address of the access
    unsigned size;  // PCI access size
    uint8_t am;     // code of the last cycle
    vme::CycleKind kind;
    vme::Width width;
    unsigned cycles;  // cycles the access took
};

// Memory boards answer two-edge transfers only when told to: one that does.
class Windows : public ChipTest, public ::testing::WithParamInterface<WindowCase> {
protected:
    void SetUp() override {
        ChipTest::SetUp();
        vme::MemoryOptions o;
        o.name = "two-edge";
        o.space = vme::Space::A32;
        o.base = 0x400000;
        o.size = 0x10000;
        o.ams = vme::AmSet::of(vme::Space::A32).add(vme::am::kTwoEdge6U);
        two_edge_.emplace(bus(), o);
    }
    vme::MemoryBoard& board(std::string_view name) { return name == "two-edge" ? *two_edge_ : memory(name); }
    std::optional<vme::MemoryBoard> two_edge_;
};

TEST_P(Windows, AccessBecomesTheCyclesOfItsWindow) {
    const WindowCase& c = GetParam();
    outbound(0, kWindow, 0x10000, c.vme & ~0xFFFFull, c.otat);
    bus().clear_log();
    const uint64_t value = 0x8877665544332211ull & all_ones(c.size);
    const uint64_t pci = kWindow + (c.vme & 0xFFFF);
    pci_write(pci, c.size, value);
    auto log = bus().log();
    ASSERT_EQ(log.size(), c.cycles);
    EXPECT_EQ(log.back().am, c.am);
    EXPECT_EQ(log.back().kind, c.kind);
    EXPECT_EQ(log.back().width, c.width);
    EXPECT_EQ(log.back().status, vme::Status::Ok);
    // PCI byte n is VME byte n: the board holds the bytes in address order.
    vme::MemoryBoard& board = this->board(c.board);
    const uint64_t at = c.vme - board.options().base;
    for (unsigned i = 0; i < c.size; ++i) EXPECT_EQ(board.peek(at + i, 1), (value >> (8 * i)) & 0xFF) << i;
    EXPECT_EQ(pci_read(pci, c.size), value);
}

using vme::CycleKind;
using vme::Width;

INSTANTIATE_TEST_SUITE_P(
    Modes, Windows,
    ::testing::Values(
        WindowCase{"A16D16", otat(0, 0, 0), "a16-memory", 0x100, 4, 0x29, CycleKind::Single, Width::D16, 2},
        WindowCase{"A24D32SuperProgram", otat(1, 0, 1, true, true), "a24-memory", 0x1000, 4, 0x3E, CycleKind::Single,
                   Width::D32, 1},
        WindowCase{"A32D16Half", otat(2), "a32-memory", 0xA002, 2, 0x09, CycleKind::Single, Width::D16, 1},
        WindowCase{"A32Byte", otat(2), "a32-memory", 0xA003, 1, 0x09, CycleKind::Single, Width::D8, 1},
        WindowCase{"A32Blt", otat(2, 1), "a32-memory", 0xA000, 8, 0x0B, CycleKind::Block, Width::D32, 1},
        WindowCase{"A32Mblt", otat(2, 2), "a32-memory", 0xA008, 8, 0x08, CycleKind::Block, Width::D64, 1},
        WindowCase{"A32MbltLongword", otat(2, 2), "a32-memory", 0xA004, 4, 0x09, CycleKind::Single, Width::D32, 1},
        WindowCase{"A32TwoEdge", otat(2, 3), "two-edge", 0x400010, 8, 0x21, CycleKind::Block, Width::D64, 1},
        WindowCase{"A32TwoEdgeSst", otat(2, 4), "two-edge", 0x400018, 8, 0x21, CycleKind::Block, Width::D64, 1},
        WindowCase{"A64", otat(4), "a64-memory", 0x100000020ull, 4, 0x01, CycleKind::Single, Width::D32, 1},
        // USER3 with SUP and PGM from code 1Ah's low bits (1, 0).
        WindowCase{"User1A", otat(10, 0, 1, true, false), "user-memory", 0x100040, 4, 0x1A, CycleKind::Single,
                   Width::D32, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChipTest, CrCsrWindowReachesTheSlotsRegisters) {
    // This board's own CR/CSR slot (slot 1 at 80000h): CBAR at its top.
    outbound(1, kWindow, 0x80000, 0x80000, otat(5));
    EXPECT_EQ(__builtin_bswap32(static_cast<uint32_t>(pci_read(kWindow + 0x7FFFC, 4))), 1u << reg::kCbarShift);
    EXPECT_EQ(last_cycle().am, vme::am::kCrCsr);
}

TEST_F(ChipTest, WindowDecodesFromItsStartThroughTheWholeLast64K) {
    outbound(2, kWindow + 0x10000, 0x20000, 0x10000, otat(2));
    EXPECT_TRUE(machine().address_map().decoded(kWindow + 0x10000));
    EXPECT_TRUE(machine().address_map().decoded(kWindow + 0x2FFFF));
    EXPECT_FALSE(machine().address_map().decoded(kWindow + 0x30000));
    EXPECT_FALSE(machine().address_map().decoded(kWindow + 0xFFFF));
    // Translation: PCI kWindow+10000h is VME 10000h (the offset wraps below 0).
    pci_write(kWindow + 0x10000 + 0x2000, 4, 0xDDCCBBAA);
    EXPECT_EQ(memory("a32-memory").peek(0xA000, 4), 0xAABBCCDDu);
    // Off again: the range no longer decodes.
    w(reg::outbound(2, reg::kOtat), 0);
    EXPECT_FALSE(machine().address_map().decoded(kWindow + 0x10000));
    // Memory decoding off hides every window.
    outbound(2, kWindow, 0x10000, 0x8000, otat(2));
    set_config(reg::PCFS_CSR, config(reg::PCFS_CSR) & 0xFFFD);
    EXPECT_FALSE(machine().address_map().decoded(kWindow));
}

TEST_F(ChipTest, BusErrorsGoToTheErrorLog) {
    outbound(0, kWindow, 0x10000, 0, otat(2));  // A32 0..FFFFh: nothing below 8000h
    w(reg::INTEN, 1u << reg::kIntVerr);
    EXPECT_EQ(pci_read(kWindow + 0x40, 4), 0xFFFFFFFFu);
    EXPECT_NE(config(reg::PCFS_CSR) & (uint32_t{pci::kStatusSignalledTargetAbort} << 16), 0u);
    EXPECT_EQ(r(reg::VEAU), 0u);
    EXPECT_EQ(r(reg::VEAL), 0x40u);
    const uint32_t veat = r(reg::VEAT);
    EXPECT_EQ(veat & 0xFFFF0000u, reg::kVeatVes | reg::kVeatBerr | reg::kVeatLword);
    EXPECT_EQ(veat & 0xFFFF, uint32_t{reg::kVeatDs0 | reg::kVeatDs1 | 0x09u << reg::kVeatAmShift});
    EXPECT_NE(r(reg::INTS) & (1u << reg::kIntVerr), 0u);
    // A posted byte write fails too: the log overflows and keeps the first.
    pci_write(kWindow + 0x41, 1, 0x55);
    EXPECT_EQ(r(reg::VEAT), veat | reg::kVeatVeof);
    EXPECT_EQ(r(reg::VEAL), 0x40u);
    // Clearing re-arms it; the next error is logged as it is.
    w(reg::VEAT, reg::kVeatVescl);
    EXPECT_EQ(r(reg::VEAT), 0u);
    pci_write(kWindow + 0x43, 1, 0x55);
    EXPECT_EQ(r(reg::VEAL), 0x43u);
    EXPECT_EQ(r(reg::VEAT) & 0xFFFF0000u, reg::kVeatVes | reg::kVeatBerr | reg::kVeatWrite);
    EXPECT_EQ(r(reg::VEAT) & (reg::kVeatDs0 | reg::kVeatDs1), reg::kVeatDs0) << "an odd byte: DS0 only";
    w(reg::INTC, 1u << reg::kIntVerr);
    EXPECT_EQ(r(reg::INTS) & (1u << reg::kIntVerr), 0u);
}

TEST_F(ChipTest, ReadModifyWriteAtTheRmwAddress) {
    outbound(0, kWindow, 0x10000, 0, otat(2));
    vme::MemoryBoard& m = memory("a32-memory");
    m.poke(0x2000, 4, 0x12345678);  // bytes 12 34 56 78
    // RMW address and data registers: the data words are in PCI lanes.
    w(reg::RMWAU, 0);
    w(reg::RMWAL, static_cast<uint32_t>(kWindow + 0xA000));
    set_raw(reg::RMWEN, 4, 0x0000FFFF);  // lanes 0 and 1 (VME bytes A000h, A001h)
    set_raw(reg::RMWC, 4, 0x00003412);   // both equal: they take the swap
    set_raw(reg::RMWS, 4, 0xEEEEBBAA);
    w(reg::VMCTRL, r(reg::VMCTRL) | reg::kVmctrlRmwen);
    bus().clear_log();
    EXPECT_EQ(pci_read(kWindow + 0xA000, 4), 0x78563412u) << "the value before";
    EXPECT_EQ(m.peek(0x2000, 4), 0xAABB5678u);
    ASSERT_EQ(bus().log().size(), 1u);
    EXPECT_EQ(bus().log()[0].kind, vme::CycleKind::ReadModifyWrite);
    // Bits unequal to the compare bit keep their value: AAh against F0h
    // with a swap of 0 leaves 0Ah, BBh leaves 0Bh.  Other addresses are
    // plain reads.
    set_raw(reg::RMWC, 4, 0x0000F0F0);
    set_raw(reg::RMWS, 4, 0);
    pci_read(kWindow + 0xA000, 4);
    EXPECT_EQ(m.peek(0x2000, 4), 0x0A0B5678u);
    EXPECT_EQ(pci_read(kWindow + 0xA004, 4), 0u);
    EXPECT_EQ(bus().log().back().kind, vme::CycleKind::Single);
}

TEST_F(ChipTest, DirectViewsOfPlainMemory) {
    outbound(0, kWindow, 0x10000, 0, otat(2));
    auto view = machine().memory().direct_view(kWindow + 0x9000, 0x100);
    ASSERT_TRUE(view);
    std::memcpy(view->bytes.data(), "view", 4);
    EXPECT_EQ(memory("a32-memory").peek(0x1000, 4), 0x76696577u);
    // Not over empty space, nor over the RMW address.
    EXPECT_FALSE(machine().memory().direct_view(kWindow + 0x100, 0x100));
    w(reg::RMWAL, static_cast<uint32_t>(kWindow + 0x9010));
    w(reg::VMCTRL, r(reg::VMCTRL) | reg::kVmctrlRmwen);
    EXPECT_FALSE(machine().memory().direct_view(kWindow + 0x9000, 0x100));
    EXPECT_TRUE(machine().memory().direct_view(kWindow + 0x9100, 0x100));
}

}  // namespace
}  // namespace tarnwick::sim::tsi148::testing

// Board personalities: every row builds with its chip where its bring-up
// looks, and answers the ports, ROM, companion devices and swap hardware it
// touches; the default chassis has memory where the examples look.
#include <atomic>

#include "sim/universe/tests/fixture.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::sim::universe::testing {
namespace {

// Reads a configuration longword of function 0 through the CF8h/CFCh port pair. CF8h stays pointed
// at that register afterwards, so a test that writes through CFCh must set the address again
// first.
uint32_t cfg(Machine& m, uint32_t bus, uint32_t dev, uint32_t off) {
    m.ports().out(kCf8, 4, cf8_address(bus, dev, 0, off));
    return m.ports().in(kCfc, 4);
}

class EveryRow : public ChassisTest, public ::testing::WithParamInterface<BoardRow> {
    void SetUp() override { build(GetParam().row); }
};

// Compares the built chassis with its row in both directions: the checks that equate two booleans
// fail when a device is missing, and also when one answers without its feature bit.
TEST_P(EveryRow, ChipSitsWhereTheBringUpLooks) {
    const BoardRow& row = GetParam();
    EXPECT_EQ(machine().cpu_model(), row.row);
    const uint32_t bus = row.features & kBehindBridge ? 1 : 0;
    // The vendor ID is in the low half, 0x10E3, and the device ID in the high half, 0.
    EXPECT_EQ(cfg(machine(), bus, kChipSlot, 0), 0x000010E3u);
    EXPECT_EQ(cfg(machine(), bus, kChipSlot, 8) & 0xFF, row.revision);
    if (row.irq) {
        EXPECT_EQ(cfg(machine(), bus, kChipSlot, 0x3C) & 0xFF, *row.irq);
    }
    if (row.features & kBehindBridge) {
        EXPECT_EQ(cfg(machine(), 0, kBridgeSlot, 0), 0x00211011u);
        // The longword at 18h holds the primary bus number in byte 0 and the secondary in byte 1.
        // The shift binds tighter than the mask, so this extracts byte 1.
        EXPECT_EQ(cfg(machine(), 0, kBridgeSlot, 0x18) >> 8 & 0xFF, 1u) << "secondary bus";
    }
    // Ports a board does not have read as all ones.
    const bool xycom = (row.features & kXycomPanel) != 0;
    // Both port families answer at 2A2h, but only kSbsPorts adds 2A4h, which is why that port has
    // its own check below.
    const bool ldg = (row.features & (kLdgPorts | kSbsPorts)) != 0;
    EXPECT_EQ(machine().ports().in(0x219, 1) != 0xFF, xycom);
    EXPECT_EQ(machine().ports().in(0x2A2, 1) != 0xFF, ldg);
    EXPECT_EQ(machine().ports().in(0x2A4, 1) != 0xFF, (row.features & kSbsPorts) != 0);
    EXPECT_EQ(machine().ports().in(0x210, 1) != 0xFF, (row.features & kConcurrentPorts) != 0);
    EXPECT_EQ(cfg(machine(), 0, kEthernetSlot, 0) == 0x20001022u, (row.features & kEthernet) != 0);
    EXPECT_EQ((cfg(machine(), 0, kVmicSlot, 0) & 0xFFFF) == 0x114Au,
              (row.features & (kVmicBridge | kVmicSwapFunction)) != 0);
    EXPECT_EQ(machine().memory().read(0xF0000, 2) == 0x3556u, (row.features & kV5Bios) != 0);
    // 64 << 20 is 64 MB, compared with the end of the last RAM range.
    const bool small = machine().memory().ram_ranges().back().end() <= (64ull << 20);
    EXPECT_EQ(small, (row.features & kSmallMemory) != 0);
}

// The row name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Rows, EveryRow, ::testing::ValuesIn(board_rows().begin(), board_rows().end()),
                         [](const auto& info) { return std::string(info.param.row); });

TEST(BoardRows, CoverEveryBoardCodeOnce) {
    // The size is asserted because the loop indexes the table directly: code n must be at position
    // n - 1, so codes also have to stay in table order.
    ASSERT_EQ(board_rows().size(), 23u);
    for (int code = 1; code <= 23; ++code) EXPECT_EQ(board_rows()[code - 1].board, code);
    EXPECT_EQ(find_board_row("xvme653u1")->board, 14);
    EXPECT_EQ(find_board_row("BIT3"), nullptr);
}

// There is no build() call, so this needs the fixture's own chassis to carry a Xycom panel.
TEST_F(ChassisTest, XycomLampsAndPanelSwitch) {
    std::atomic<int> edges{0};
    machine().lines().set_observer([&](unsigned line, bool asserted) {
        if (line == kPanelSwitchLine && asserted) ++edges;
    });
    XycomPanel& panel = *chassis.board->panel();
    EXPECT_TRUE(panel.fail_lamp_lit());
    EXPECT_FALSE(panel.pass_lamp_lit());
    machine().ports().out(0x219, 1, 0x03);  // FAIL dark, PASS lit
    EXPECT_EQ(machine().ports().in(0x219, 1), 0x03u);
    EXPECT_FALSE(panel.fail_lamp_lit());
    EXPECT_TRUE(panel.pass_lamp_lit());
    panel.press(true);
    // Bit 4 follows the switch while it is held, even with the interrupt disabled.
    EXPECT_EQ(machine().ports().in(0x218, 1) & 0x10, 0x10u);
    panel.press(false);
    EXPECT_EQ(edges.load(), 0) << "the switch interrupt was not enabled";
    machine().ports().out(0x218, 1, 0x30);  // only the enable bit is writable
    // 0x30 tries both bit 4, the switch state, and bit 5, the enable. The switch is released, so
    // only 0x20 reads back.
    EXPECT_EQ(machine().ports().in(0x218, 1), 0x20u);
    panel.press(true);
    EXPECT_EQ(edges.load(), 1);
    // The observer refers to the local edges counter, so it has to be removed before the test
    // returns and the counter goes away.
    machine().lines().set_observer(nullptr);
}

TEST_F(ChassisTest, EthernetAddressPromTakesWritesOnlyWhenEnabled) {
    build("CDCNAP5");
    EthernetController& nic = *chassis.board->ethernet();
    // The low two bits of an I/O base register are flags, not address.
    const uint32_t io = cfg(machine(), 0, kEthernetSlot, 0x10) & ~3u;
    ASSERT_NE(io, 0u);
    machine().ports().out(0x0CF8, 4, cf8_address(0, kEthernetSlot, 0, 4));
    // The write is two bytes wide, so it reaches the command register at offset 4 and not the
    // status register in the upper half of the longword.
    machine().ports().out(0x0CFC, 2, 0x0001);  // I/O decoding on
    machine().ports().out(io, 2, 0x1234);
    // Had the write gone through, its low byte 0x34 would be here.
    EXPECT_EQ(nic.address_prom()[0], 0) << "PROM writes are off";
    // Port 12h selects a register and port 16h accesses it. Bus configuration register 2 is
    // chosen, and bit 8 of 0x102 opens the address PROM for writing.
    machine().ports().out(io + 0x12, 2, 2);
    machine().ports().out(io + 0x16, 2, 0x102);
    // Each word carries i in its low byte and i + 1 in its high byte: i = 14 writes 0x0F0E. PROM
    // byte n should therefore hold n.
    for (unsigned i = 0; i < 16; i += 2) machine().ports().out(io + i, 2, 0x0100 * (i + 1) + i);
    // Register 2 is still selected, so this clears bit 8 and leaves the value 2 checked below.
    machine().ports().out(io + 0x16, 2, 2);
    const auto prom = nic.address_prom();
    EXPECT_EQ(prom[0], 0x00);
    EXPECT_EQ(prom[1], 0x01);
    EXPECT_EQ(prom[14], 14);
    EXPECT_EQ(prom[15], 15);
    EXPECT_EQ(nic.bus_config(2), 2u);
    EXPECT_EQ(machine().ports().in(io + 1, 1), 0x01u);
}

TEST_F(ChassisTest, SbsChipsetRegistersAndBiosSignature) {
    build("SBSV5B");
    EXPECT_EQ(machine().memory().read(0xF0000, 2), 0x3556u);
    machine().ports().out(kCf8, 4, cf8_address(0, 2, 0, 0x4C));
    // A byte written to CFCh + 1 lands in byte 1 of the selected longword: 4Ch + 1 = 4Dh.
    machine().ports().out(kCfc + 1, 1, 15);
    EXPECT_EQ(chassis.board->chipset(2)->extra_byte(0x4D), 15);
    machine().ports().out(kCf8, 4, cf8_address(0, 4, 0, 0x3C));
    machine().ports().out(kCfc, 1, 15);
    EXPECT_EQ(cfg(machine(), 0, 4, 0x3C) & 0xFF, 15u);
}

TEST_F(ChassisTest, VmicBridgeRegions) {
    build("VMIVME7587");
    EXPECT_EQ(cfg(machine(), 0, kVmicSlot, 0), 0x0001114Au);
    // The low four bits of a memory base register are flags, so the remainder is nonzero only if
    // an address was assigned.
    EXPECT_NE(cfg(machine(), 0, kVmicSlot, 0x10) & ~0xFu, 0u) << "aux functions";
    EXPECT_NE(cfg(machine(), 0, kVmicSlot, 0x18) & ~0xFu, 0u) << "system base";
    EXPECT_EQ(cfg(machine(), 0, kVmicSlot, 0x30), kVmicMailboxAddress);
    // Uses the address the register reports, to show that storage really answers there.
    machine().memory().write(kVmicMailboxAddress, 4, 0x12345678);
    EXPECT_EQ(machine().memory().read(kVmicMailboxAddress, 4), 0x12345678u);
}

// Each board's swap hardware, set the way its bring-up or swap manager
// does, and the byte order a longword written through an image reaches VME in.
struct SwapCase {
    const char* row;
    // A plain function pointer, so the lambdas in the case list cannot capture anything.
    void (*set)(Machine& m, Board& b);
    uint8_t first, second;  // the first two VME bytes of 0x11223344
};

void port_2a4(Machine& m, Board&, uint8_t v) { m.ports().out(0x2A4, 1, v); }

class Swapping : public ChassisTest, public ::testing::WithParamInterface<SwapCase> {
    void SetUp() override { build(GetParam().row); }
};

// Of the expected orders, 44 33 keeps the processor's little-endian byte addresses, 11 22 keeps
// the numeric value on big-endian VME, and 33 44 sends the low half first with its bytes in value
// order.
TEST_P(Swapping, MasterDataCrossesInTheChosenOrder) {
    const SwapCase& c = GetParam();
    c.set(machine(), *chassis.board);
    // The image maps kWindow to A32 address 0, so offset 0xA000 reaches VME address 0xA000. That
    // is byte 0x2000 of the memory, which starts at 0x8000.
    image(1, ctl(2, 2), kWindow, 0x10000, 0);
    machine().memory().write(kWindow + 0xA000, 4, 0x11223344);
    EXPECT_EQ(a32().bytes()[0x2000], std::byte{c.first}) << c.row;
    EXPECT_EQ(a32().bytes()[0x2001], std::byte{c.second}) << c.row;
    EXPECT_EQ(machine().memory().read(kWindow + 0xA000, 4), 0x11223344u) << "reads swap back";
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Swapping,
    ::testing::Values(SwapCase{"SBSV5B", [](Machine& m, Board& b) { port_2a4(m, b, 0x05); }, 0x44, 0x33},
                      SwapCase{"SBSV5B", [](Machine& m, Board& b) { port_2a4(m, b, 0x01); }, 0x11, 0x22},
                      SwapCase{"SBSV5B", [](Machine& m, Board& b) { port_2a4(m, b, 0x09); }, 0x33, 0x44},
                      SwapCase{"CTVPPSE", [](Machine& m, Board&) { m.ports().out(0x210, 1, 0x08); }, 0x11, 0x22},
                      SwapCase{"VMIVME7740", [](Machine& m, Board&) { m.memory().write(kVmicSwapAddress, 2, 0x0C01); },
                               0x11, 0x22},
                      SwapCase{"VMIVME7750",
                               [](Machine& m, Board&) {
                                   const uint64_t bar = cfg(m, 0, kVmicSlot, 0x10) & ~0xFull;
                                   m.memory().write(bar, 2, 0x0001);
                                   // The chip is behind the bridge: open its prefetchable
                                   // window over the image as the bring-up does.
                                   m.ports().out(kCf8, 4, cf8_address(0, kBridgeSlot, 0, 0x24));
                                   m.ports().out(kCfc, 4, 0x40F04000);
                               },
                               0x11, 0x22},
                      SwapCase{"VMIVME7587",
                               [](Machine& m, Board&) {
                                   const uint64_t bar = cfg(m, 0, kVmicSlot, 0x18) & ~0xFull;
                                   m.memory().write(bar, 4, 0x801);
                               },
                               0x11, 0x22}));

TEST(DefaultChassis, MemoryWhereTheExamplesLook) {
    // Declared before the chassis so that it is destroyed after it.
    platform::VirtualClock clock;
    Chassis c = build_default_chassis(clock);
    EXPECT_EQ(c.machine->cpu_model(), "XVME655");
    EXPECT_TRUE(c.chip().options().system_controller);
    vme::RemoteMaster probe(c.bus(), "probe");
    // The arguments are modifier code, address and width. Code 0x29 is A16, 0x09 is A32 and 0x39
    // is A24, all non-privileged.
    EXPECT_TRUE(probe.read_value(0x29, 5, 1).ok()) << "A16 byte 5";
    EXPECT_TRUE(probe.read_value(0x29, 6, 1).ok()) << "A16 byte 6";
    EXPECT_TRUE(probe.read_value(0x09, 0xA000, 4).ok());
    EXPECT_TRUE(probe.read_value(0x09, 0xA0FC, 4).ok());
    EXPECT_TRUE(probe.read_value(0x39, 0x1000, 4).ok()) << "A24";
    // No slave sits at A32 address 0, so the cycle must end through the bus timer; bus_timer tells
    // that from a slave that answers with a bus error.
    const vme::Result empty = probe.read_value(0x09, 0, 4);
    EXPECT_EQ(empty.status, vme::Status::BusError);
    EXPECT_TRUE(empty.bus_timer);
}

TEST(ChassisDescriptions, ErrorsNameTheProblem) {
    platform::VirtualClock clock;
    struct Case {
        const char* text;
        const char* reason;
    };
    // The reason is matched as a part of the message, so the wording around it may change. In the
    // third case 0xFFF0 + 32 = 0x10010 runs beyond the 0x10000 bytes of A16.
    const Case cases[] = {
        {"[machine]\n[device b]\nkind = universe-board\nrow = BIT3\n", "'BIT3' is not a board"},
        {"[machine]\n[device m]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 16\n", "vme-backplane device"},
        {"[machine]\n[device vme]\nkind = vme-backplane\n[device m]\nkind = vme-memory\nspace = A16\nbase = 0xFFF0\n"
         "size = 32\n",
         "past the end"},
        {"[machine]\n[device vme]\nkind = vme-backplane\n[device m]\nkind = vme-memory\nspace = A20\nbase = 0\n"
         "size = 32\n",
         "expected A16"},
    };
    for (const Case& c : cases) {
        try {
            build_chassis(c.text, clock, "t");
            // Reached only when the faulty description builds without an exception.
            ADD_FAILURE() << c.text;
        } catch (const DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // An unknown board name is reported by a different exception type than a faulty description.
    EXPECT_THROW(chassis_description("GENERIC"), std::invalid_argument);
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

namespace tarnwick::sim::universe::testing {
namespace {

// What the bring-up does to a chip behind the bridge: move its register
// block above the VME access map and open the bridge's windows over both.
TEST_F(ChassisTest, ChipBehindTheBridgeMovesWithTheBridgeWindows) {
    build("VMIVME7750");
    constexpr uint32_t kMoved = 0xD4000000;  // C + C4000000h with C = 10000000h
    // The chip takes its new address at once, but reads give all ones until the bridge window
    // covers it.
    set_config(reg::PCI_BS0, kMoved);
    EXPECT_EQ(machine().memory().read(kMoved, 4), 0xFFFFFFFFu) << "the bridge does not forward it yet";
    machine().ports().out(kCf8, 4, cf8_address(0, kBridgeSlot, 0, 0x20));
    // The low half 0x1000 is the base and the high half 0xD400 the limit. The window has to span
    // both the moved registers and the image at 14000000h.
    machine().ports().out(kCfc, 4, 0xD4001000);  // memory window 10000000h..D40FFFFFh
    EXPECT_EQ(machine().memory().read(kMoved, 4), 0x000010E3u);
    image(0, ctl(2, 2), 0x14000000, 0x1000, 0xA000);
    machine().memory().write(0x14000000, 4, 0xFEEDC0DE);
    // The processor stores 0xFEEDC0DE as DE C0 ED FE. With no swap set up the bytes keep their
    // addresses, and VME reads them big-endian as 0xDEC0EDFE.
    EXPECT_EQ(a32().peek(0x2000, 4), 0xDEC0EDFEu);
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

namespace tarnwick::sim::universe::testing {
namespace {

// CDCCHP5 reaches its registers in I/O space at address 0, with I/O decoding
// switched on around each access.
TEST_F(ChassisTest, CheetahRegistersInIoSpaceAtZero) {
    build("CDCCHP5");
    // With the base at 0 a port number equals the register offset. The 4 KB block then also spans
    // CF8h and CFCh, hence the configuration read near the end.
    set_config(reg::PCI_BS0, 0);
    // Only the command half is kept, so writing it back puts no ones into the status half, where
    // they would clear bits.
    const uint32_t command = config(reg::PCI_CSR) & 0xFFFF;
    set_config(reg::PCI_CSR, command & ~1u);
    EXPECT_EQ(machine().ports().in(0x404, 4), 0xFFFFFFFFu) << "I/O decoding off";
    set_config(reg::PCI_CSR, command | 1u);
    EXPECT_EQ(machine().ports().in(0x000, 4), 0x000010E3u);
    // The value is 0x48000000, modifier code 0x12 in the upper code field.
    machine().ports().out(0x40C, 4, 0x12u << 26);
    EXPECT_EQ(machine().ports().in(0x40C, 4), 0x12u << 26) << "USER_AM";
    // The configuration ports stay with configuration mechanism #1.
    EXPECT_EQ(config(0), 0x000010E3u);
    set_config(reg::PCI_CSR, command & ~1u);
    EXPECT_EQ(chip().revision(), 0);
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

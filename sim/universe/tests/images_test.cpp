// Local slave images and the special slave image: PCI accesses become VME
// cycles of the programmed space, codes and width, checked on the
// backplane's cycle log and the memory boards; bus errors are logged and
// answered on PCI by target abort (coupled) or only logged (posted).
#include "sim/universe/tests/fixture.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::sim::universe::testing {
namespace {

using vme::CycleKind;
using vme::Direction;
using vme::Width;

struct ImageCase {
    const char* what;
    uint32_t vas, vdw;
    bool super, program, block;
    uint64_t vme;   // VME address of the access
    unsigned size;  // PCI access size
    uint8_t am;     // code of every logged cycle
    Width width;    // width of each cycle
    size_t cycles;  // log entries
    CycleKind kind;
};

class ImageCycles : public ChassisTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageCycles, WriteThenReadBack) {
    const ImageCase& c = GetParam();
    image(1, ctl(c.vas, c.vdw, c.super, c.program, c.block), kWindow, 0x10000, c.vme & ~0xFFFFull);
    const uint64_t pci = kWindow + (c.vme & 0xFFFF);
    const uint64_t value = 0x8877665544332211ull & all_ones(c.size);
    bus().clear_log();
    machine().memory().write(pci, c.size, value);
    auto log = bus().log();
    ASSERT_EQ(log.size(), c.cycles) << c.what;
    uint64_t next = c.vme;
    for (const auto& e : log) {
        EXPECT_EQ(e.am, c.am) << c.what;
        EXPECT_EQ(e.width, c.width) << c.what;
        EXPECT_EQ(e.kind, c.kind) << c.what;
        EXPECT_EQ(e.direction, Direction::Write);
        EXPECT_EQ(e.address, next) << c.what;
        EXPECT_EQ(e.status, vme::Status::Ok);
        next += e.size;
    }
    EXPECT_EQ(next, c.vme + c.size);
    bus().clear_log();
    EXPECT_EQ(machine().memory().read(pci, c.size), value) << c.what;
    log = bus().log();
    ASSERT_EQ(log.size(), c.cycles);
    EXPECT_EQ(log.front().direction, Direction::Read);
}

INSTANTIATE_TEST_SUITE_P(Table, ImageCycles,
                         ::testing::Values(ImageCase{"A32 D32 data", 2, 2, false, false, false, 0xA000, 4, 0x09,
                                                     Width::D32, 1, CycleKind::Single},
                                           ImageCase{"A32 supervisory program", 2, 2, true, true, false, 0xA004, 4,
                                                     0x0E, Width::D32, 1, CycleKind::Single},
                                           ImageCase{"A24 D16 splits a longword", 1, 1, false, false, false, 0x2000, 4,
                                                     0x39, Width::D16, 2, CycleKind::Single},
                                           ImageCase{"A16 D8 supervisory", 0, 0, true, false, false, 0x0004, 2, 0x2D,
                                                     Width::D8, 2, CycleKind::Single},
                                           ImageCase{"A32 D64 block: one MBLT beat", 2, 3, false, false, true, 0xA008,
                                                     8, 0x08, Width::D64, 1, CycleKind::Block},
                                           ImageCase{"A24 D32 block: a two-beat BLT", 1, 2, true, false, true, 0x3000,
                                                     8, 0x3F, Width::D32, 1, CycleKind::Block},
                                           ImageCase{"A32 D64 without block: D32 singles", 2, 3, false, false, false,
                                                     0xA010, 8, 0x09, Width::D32, 2, CycleKind::Single}));

TEST_F(ChassisTest, BytesKeepTheirAddressesAcrossTheBridge) {
    image(0, ctl(2, 2), kWindow, 0x1000, 0xA000);
    machine().memory().write(kWindow + 0x10, 4, 0x11223344);
    EXPECT_EQ(a32().bytes()[0xA010 - 0x8000], std::byte{0x44});
    EXPECT_EQ(a32().bytes()[0xA013 - 0x8000], std::byte{0x11});
    a32().poke(0xA020 - 0x8000, 2, 0xBEEF);  // VME big-endian: BE at A020h, EF at A021h
    EXPECT_EQ(machine().memory().read(kWindow + 0x20, 2), 0xEFBEu);
}

TEST_F(ChassisTest, ImageGranularityAndTranslation) {
    // Images 0 and 4 place in 4 KB steps, the others in 64 KB steps.
    w(reg::kLsiBase[0] + reg::kImageBs, 0x40001234);
    w(reg::kLsiBase[1] + reg::kImageBs, 0x40011234);
    w(reg::kLsiBase[4] + reg::kImageTo, 0xFFFFF234);
    EXPECT_EQ(r(reg::kLsiBase[0] + reg::kImageBs), 0x40001000u);
    EXPECT_EQ(r(reg::kLsiBase[1] + reg::kImageBs), 0x40010000u);
    EXPECT_EQ(r(reg::kLsiBase[4] + reg::kImageTo), 0xFFFFF000u);
    // A negative offset wraps the 32-bit VME address: PCI 4000A000h reaches A000h.
    image(4, ctl(2, 2), 0x4000A000, 0x1000, 0xA000);
    a32().poke(0x2000, 4, 0xCAFEF00D);
    EXPECT_EQ(machine().memory().read(0x4000A000, 4), 0x0DF0FECAu);
    // An A24 image keeps 24 address bits.
    image(2, ctl(1, 2), kWindow + 0x10000, 0x10000, 0x7F0000);
    w(reg::kLsiBase[2] + reg::kImageTo, static_cast<uint32_t>(0x12000000 - (kWindow + 0x10000)));
    bus().clear_log();
    machine().memory().write(kWindow + 0x10010, 4, 1);
    ASSERT_EQ(bus().log().size(), 1u);
    EXPECT_EQ(bus().log()[0].address, 0x000010u);
    EXPECT_EQ(bus().log()[0].am, 0x39);
}

TEST_F(ChassisTest, DisabledImageDecodesNothing) {
    image(3, ctl(2, 2), kWindow, 0x10000, 0x10000);
    a32().poke(0x8000, 4, 0x01020304);
    EXPECT_EQ(machine().memory().read(kWindow, 4), 0x04030201u);
    w(reg::kLsiBase[3], ctl(2, 2) & ~reg::kCtlEn);
    bus().clear_log();
    EXPECT_EQ(machine().memory().read(kWindow, 4), 0xFFFFFFFFu);
    EXPECT_TRUE(bus().log().empty());
}

TEST_F(ChassisTest, UserCodesComeFromUserAm) {
    w(reg::USER_AM, 0x12u << 26 | 0x1Cu << 18);
    image(1, ctl(6, 2), kWindow, 0x10000, 0x100000);
    image(2, ctl(7, 2), kWindow + 0x10000, 0x10000, 0x100000);
    bus().clear_log();
    machine().memory().write(kWindow + 4, 4, 0x55);
    machine().memory().read(kWindow + 0x10004, 4);
    const auto log = bus().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].am, 0x12);
    EXPECT_EQ(log[1].am, 0x1C);
}

TEST_F(ChassisTest, SpecialImageRegions) {
    // 64 MB at kWindow; region 1 is D16, supervisory; region 0 D32 data.
    const uint32_t slsi = reg::kCtlEn | (1u << 21) << 0 | 1u << 20 | 1u << 9 | static_cast<uint32_t>(kWindow >> 24);
    w(reg::SLSI, (slsi & ~(1u << 21)) | 0);  // region 0 D32 (bit 20), region 1 D16
    ASSERT_EQ(r(reg::SLSI) & 0xFC, kWindow >> 24);
    bus().clear_log();
    machine().memory().write(kWindow + 0x1000, 4, 0xAABBCCDD);               // A24 1000h
    machine().memory().write(kWindow + 0xFF0004, 2, 0x1234);                 // A16 4h
    machine().memory().write(kWindow + (1u << 24) + 0x2000, 4, 0x01020304);  // region 1: A24 2000h, D16
    const auto log = bus().log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].am, 0x39);
    EXPECT_EQ(log[0].address, 0x1000u);
    EXPECT_EQ(log[0].width, Width::D32);
    EXPECT_EQ(log[1].am, 0x29);
    EXPECT_EQ(log[1].address, 0x4u);
    EXPECT_EQ(log[2].am, 0x3D);
    EXPECT_EQ(log[2].width, Width::D16);
    EXPECT_EQ(a24().peek(0x1000, 4), 0xDDCCBBAAu);
    EXPECT_EQ(a16().peek(4, 2), 0x3412u);
}

struct ErrorCase {
    const char* what;
    bool posted;
    bool read;
};

class BusErrors : public ChassisTest, public ::testing::WithParamInterface<ErrorCase> {};

// A32 address 0 is empty: the cycle ends with the bus timer.
TEST_P(BusErrors, EmptySpaceIsLoggedAndAnsweredOnPci) {
    const ErrorCase& c = GetParam();
    image(1, ctl(2, 2, false, false, false, c.posted), kWindow, 0x10000, 0);
    EXPECT_EQ(r(reg::V_AMERR) & reg::kLogValid, 0u);
    const int64_t before = clock.interrupt_time();
    if (c.read) {
        EXPECT_EQ(machine().memory().read(kWindow + 8, 4), 0xFFFFFFFFu) << c.what;
    } else {
        machine().memory().write(kWindow + 8, 4, 1);
    }
    EXPECT_GE(clock.interrupt_time() - before, 64 * platform::kUnitsPerMicrosecond) << "the bus timer ran";
    const uint32_t log = r(reg::V_AMERR);
    EXPECT_NE(log & reg::kLogValid, 0u) << c.what;
    EXPECT_EQ(log >> 26, 0x09u);
    EXPECT_EQ(log & reg::kVLogMultiple, 0u);
    EXPECT_EQ(r(reg::VAERR), 8u);
    EXPECT_NE(r(reg::LINT_STAT) & (1u << reg::kLintVerr), 0u);
    const bool target_abort = (config(reg::PCI_CSR) & 0x08000000u) != 0;
    EXPECT_EQ(target_abort, c.read || !c.posted) << c.what;
    // A second error marks the log; clearing it re-arms it.
    machine().memory().write(kWindow + 12, 4, 1);
    EXPECT_NE(r(reg::V_AMERR) & reg::kVLogMultiple, 0u);
    EXPECT_EQ(r(reg::VAERR), 8u) << "the first error stays logged";
    w(reg::V_AMERR, reg::kLogValid);
    EXPECT_EQ(r(reg::V_AMERR), 0u);
    machine().memory().write(kWindow + 16, 4, 1);
    EXPECT_EQ(r(reg::VAERR), 16u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BusErrors,
                         ::testing::Values(ErrorCase{"coupled write", false, false},
                                           ErrorCase{"posted write", true, false}, ErrorCase{"read", false, true}));

TEST_F(ChassisTest, BusErrorInterruptReachesThePciLine) {
    image(1, ctl(2, 2), kWindow, 0x10000, 0);
    w(reg::LINT_EN, 1u << reg::kLintVerr);
    const unsigned line = config(0x3C) & 0xFF;
    EXPECT_FALSE(machine().lines().asserted(line));
    machine().memory().write(kWindow, 4, 1);
    EXPECT_TRUE(machine().lines().asserted(line));
    EXPECT_TRUE(chip().lint_asserted(0));
    // Mapped to LINT#3 instead: still the board's PCI pin, now through LINT#3.
    w(reg::LINT_MAP1, 3u << 8);
    EXPECT_TRUE(chip().lint_asserted(3));
    EXPECT_FALSE(chip().lint_asserted(0));
    w(reg::LINT_STAT, 1u << reg::kLintVerr);
    EXPECT_FALSE(machine().lines().asserted(line));
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

namespace tarnwick::sim::universe::testing {
namespace {

TEST_F(ChassisTest, PlainMemoryBehindAnImageHasADirectView) {
    image(1, ctl(2, 2), kWindow, 0x10000, 0);  // VME A32 0..FFFFh; memory from 8000h
    auto view = machine().memory().direct_view(kWindow + 0xA000, 0x100);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->physical, kWindow + 0xA000);
    EXPECT_EQ(view->bytes.data(), a32().bytes().data() + 0x2000);
    EXPECT_EQ(view->shared, &a32().memory());
    EXPECT_EQ(view->shared_offset, 0x2000u);
    view->bytes[0] = std::byte{0x5A};
    EXPECT_EQ(a32().peek(0x2000, 1), 0x5Au);
    struct Refusal {
        const char* what;
        uint64_t pci, length;
    };
    for (const Refusal& c :
         {Refusal{"starts in empty space", kWindow + 0x7000, 0x2000}, Refusal{"nothing there", kWindow, 0x100}}) {
        EXPECT_FALSE(machine().memory().direct_view(c.pci, c.length).has_value()) << c.what;
    }
    // The codes must be ones the board answers, and swapping needs the chip.
    chip().set_master_swap(Swap::Bytes32);
    EXPECT_FALSE(machine().memory().direct_view(kWindow + 0xA000, 0x100).has_value()) << "swapped";
    chip().set_master_swap(Swap::None);
    w(reg::kLsiBase[1], ctl(1, 2));  // now A24: the A24 board at 0..FFFFFh
    auto a24_view = machine().memory().direct_view(kWindow + 0x100, 0x10);
    ASSERT_TRUE(a24_view.has_value());
    EXPECT_EQ(a24_view->bytes.data(), a24().bytes().data() + 0x100);
}

// The special image's A16 and A24 parts each give views of their boards; a
// view across the split between them would show the wrong bytes.
TEST_F(ChassisTest, TheSpecialImagesPartsHaveDirectViews) {
    w(reg::SLSI, reg::kCtlEn | static_cast<uint32_t>(kWindow >> 24));
    auto a16_view = machine().memory().direct_view(kWindow + 0xFF0005, 2);
    ASSERT_TRUE(a16_view.has_value());
    EXPECT_EQ(a16_view->bytes.data(), a16().bytes().data() + 5);
    auto a24_view = machine().memory().direct_view(kWindow + 0x200, 0x10);
    ASSERT_TRUE(a24_view.has_value());
    EXPECT_EQ(a24_view->bytes.data(), a24().bytes().data() + 0x200);
    EXPECT_FALSE(machine().memory().direct_view(kWindow + 0xFEFFF0, 0x20).has_value()) << "A24 into A16";
    EXPECT_FALSE(machine().memory().direct_view(kWindow + 0xFFFFF0, 0x20).has_value()) << "A16 into the next region";
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

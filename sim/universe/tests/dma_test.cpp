// The DMA engine: direct and linked-list transfers between RAM and memory
// boards, its error statuses, its interrupt, its tenures in machine time and
// a stop request.
#include <vector>

#include "sim/universe/tests/fixture.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::sim::universe::testing {
namespace {

// Start of the RAM buffer the transfers use. The A32 target addresses below lie on a board that
// starts at 8000h, so VME address A010h is byte 2010h of that board. The A24 board starts at 0, so
// there address and index agree.
constexpr uint64_t kRam = 0x200000;
constexpr uint32_t kA32 = 2u << reg::kCtlVasShift;
constexpr uint32_t kA24 = 1u << reg::kCtlVasShift;
constexpr uint32_t kD32 = 2u << reg::kCtlVdwShift;
constexpr uint32_t kD64 = 3u << reg::kCtlVdwShift;

class Dma : public ChassisTest {
protected:
    void SetUp() override {
        // This override replaces the base SetUp, so it has to build the chassis itself, and it
        // must do so first because enabling the bus master goes through the new machine's
        // configuration ports.
        build();
        enable_bus_master();
    }
    // Byte i holds (7 * i + seed) mod 256, so neighbouring bytes differ and a check can recompute
    // any expected value from its index alone.
    void fill_ram(uint64_t at, size_t n, unsigned seed) {
        for (size_t i = 0; i < n; ++i) machine().memory().write(at + i, 1, (i * 7 + seed) & 0xFF);
    }
    // Loads control, count and both addresses before the DGCS write, whose GO bit starts the
    // engine on whatever those registers then hold. A timeout in the ASSERT only leaves this
    // helper; the calling test carries on with its own checks.
    void direct(uint32_t dctl, uint32_t count, uint32_t pci, uint32_t vme, uint32_t dgcs = 0) {
        w(reg::DCTL, dctl);
        w(reg::DTBC, count);
        w(reg::DLA, pci);
        w(reg::DVA, vme);
        w(reg::DGCS, dgcs | reg::kDgcsGo);
        ASSERT_TRUE(chip().wait_dma_idle(std::chrono::seconds(10)));
    }
    uint32_t status() { return r(reg::DGCS) & reg::kDgcsStatus; }
};

TEST_F(Dma, DirectToVmeInBlocks) {
    fill_ram(kRam + 0x10, 0x3000, 3);  // crosses RAM pages
    bus().clear_log();
    direct(reg::kDctlL2v | kA32 | kD32 | reg::kCtlVct, 0x3000, kRam + 0x10, 0xA010);
    EXPECT_EQ(status(), reg::kDgcsDone);
    EXPECT_EQ(r(reg::DGCS) & reg::kDgcsAct, 0u);
    for (size_t i = 0; i < 0x3000; i += 0x3FF) EXPECT_EQ(a32().bytes()[0x2010 + i], std::byte((i * 7 + 3) & 0xFF)) << i;
    EXPECT_EQ(r(reg::DTBC), 0u);
    EXPECT_EQ(r(reg::DLA), kRam + 0x3010);
    EXPECT_EQ(r(reg::DVA), 0xD010u);
    const auto log = bus().log();
    ASSERT_FALSE(log.empty());
    for (const auto& e : log) {
        EXPECT_EQ(e.kind, vme::CycleKind::Block);
        EXPECT_EQ(e.am, 0x0B);
        EXPECT_EQ(e.direction, vme::Direction::Write);
    }
}

TEST_F(Dma, DirectFromVmeWithMultiplexedBlocks) {
    for (size_t i = 0; i < 0x800; ++i) a24().bytes()[0x4000 + i] = std::byte((i * 5) & 0xFF);
    bus().clear_log();
    // Without the L2V bit the data runs from VME to RAM. Supervisory A24 with 64-bit blocks must
    // show as modifier 3Ch on the bus.
    direct(kA24 | kD64 | reg::kCtlVct | reg::kCtlSuper, 0x800, kRam, 0x4000);
    EXPECT_EQ(status(), reg::kDgcsDone);
    for (size_t i = 0; i < 0x800; i += 0x101) EXPECT_EQ(machine().memory().read(kRam + i, 1), (i * 5) & 0xFF);
    ASSERT_FALSE(bus().log().empty());
    EXPECT_EQ(bus().log()[0].am, 0x3C);
    EXPECT_EQ(bus().log()[0].width, vme::Width::D64);
}

TEST_F(Dma, LinkedListRunsEveryPacket) {
    constexpr uint64_t kList = 0x300000;
    fill_ram(kRam, 0x100, 9);
    for (size_t i = 0; i < 0x80; ++i) a24().bytes()[0x100 + i] = std::byte(0xA0 ^ i);
    // Writes one command packet of eight longwords. The link to the next packet is word 6, at byte
    // 24, which is where the processed bit is looked for afterwards. A packet fills 20h bytes, so
    // the second one follows directly at kList + 20h.
    auto packet = [&](uint64_t at, uint32_t dctl, uint32_t count, uint32_t pci, uint32_t vme, uint32_t next) {
        const uint32_t words[8] = {dctl, count, pci, 0, vme, 0, next, 0};
        for (unsigned i = 0; i < 8; ++i) machine().memory().write(at + 4 * i, 4, words[i]);
    };
    packet(kList, reg::kDctlL2v | kA32 | kD32, 0x100, kRam, 0xB000, kList + 0x20);
    packet(kList + 0x20, kA24 | kD32, 0x80, kRam + 0x1000, 0x100, reg::kDcppNull);
    w(reg::DCPP, kList);
    // DCTL, DTBC and the address registers are left alone here: in chained mode the packets supply
    // them, and DCPP must already point to the first.
    w(reg::DGCS, reg::kDgcsChain | reg::kDgcsGo);
    ASSERT_TRUE(chip().wait_dma_idle(std::chrono::seconds(10)));
    EXPECT_EQ(status(), reg::kDgcsDone);
    for (size_t i = 0; i < 0x100; i += 0x11) EXPECT_EQ(a32().bytes()[0x3000 + i], std::byte((i * 7 + 9) & 0xFF));
    for (size_t i = 0; i < 0x80; i += 0x7) EXPECT_EQ(machine().memory().read(kRam + 0x1000 + i, 1), 0xA0u ^ i);
    // Completion is written back into each packet's link word without losing the link itself, and
    // DCPP stays on the last packet instead of turning null.
    EXPECT_EQ(machine().memory().read(kList + 24, 4), kList + 0x20 + reg::kDcppProcessed);
    EXPECT_EQ(machine().memory().read(kList + 0x20 + 24, 4), reg::kDcppNull | reg::kDcppProcessed);
    EXPECT_EQ(r(reg::DCPP) & ~7u, kList + 0x20);
}

struct DmaError {
    const char* what;
    uint32_t pci, vme;
    bool bus_master;
    uint32_t status;
};

class DmaErrors : public Dma, public ::testing::WithParamInterface<DmaError> {};

TEST_P(DmaErrors, EndWithTheirStatus) {
    const DmaError& c = GetParam();
    // Clears bit 2, the bus master enable that SetUp turned on. The mask also zeroes the upper
    // half, so no write-one-to-clear status bit is cleared by accident.
    if (!c.bus_master) set_config(reg::PCI_CSR, config(reg::PCI_CSR) & 0xFFFB);
    direct(reg::kDctlL2v | kA32 | kD32, 0x40, c.pci, c.vme);
    EXPECT_EQ(status(), c.status) << c.what;
    // Bit 29 of the PCI status records a received master abort. It may appear only when no PCI
    // target answers, not for the VME error or the two refused transfers.
    const bool master_abort = (config(reg::PCI_CSR) & 0x20000000u) != 0;
    EXPECT_EQ(master_abort, c.status == reg::kDgcsLerr) << c.what;
}

// The A32 board begins at 8000h, so VME address 0 is empty. In the third row 200004h and A000h
// differ in their low three bits, 4 against 0.
INSTANTIATE_TEST_SUITE_P(
    Table, DmaErrors,
    ::testing::Values(DmaError{"empty VME space", uint32_t{kRam}, 0x0, true, reg::kDgcsVerr},
                      DmaError{"PCI master disabled", uint32_t{kRam}, 0xA000, false, reg::kDgcsPerr},
                      DmaError{"low address bits differ", uint32_t{kRam} + 4, 0xA000, true, reg::kDgcsPerr},
                      DmaError{"nothing at the PCI address", 0x50000000, 0xA000, true, reg::kDgcsLerr}));

TEST_F(Dma, CompletionInterruptsWhenEnabled) {
    const unsigned line = config(0x3C) & 0xFF;
    w(reg::LINT_EN, 1u << reg::kLintDma);
    direct(reg::kDctlL2v | kA32 | kD32, 0x40, kRam, 0xA000);
    EXPECT_EQ(r(reg::LINT_STAT) & (1u << reg::kLintDma), 0u) << "DONE's interrupt was not enabled";
    // LINT_EN was already set for the first transfer, so the added DGCS bit is what lets DONE
    // reach LINT_STAT and, from there, the PCI line.
    direct(reg::kDctlL2v | kA32 | kD32, 0x40, kRam, 0xA000, 1u << 3);  // INT_DONE
    EXPECT_NE(r(reg::LINT_STAT) & (1u << reg::kLintDma), 0u);
    EXPECT_TRUE(machine().lines().asserted(line));
}

TEST_F(Dma, TenuresAndTimeOffTheBusTakeMachineTime) {
    // 256-byte tenures (VON 1) with 64 us off the bus (VOFF 3) between them.
    const int64_t start = clock.interrupt_time();
    direct(reg::kDctlL2v | kA32 | kD32, 0x1000, kRam, 0xA000, 1u << reg::kDgcsVonShift | 3u << reg::kDgcsVoffShift);
    EXPECT_EQ(status(), reg::kDgcsDone);
    // 1000h bytes in tenures of 100h make 16 tenures with 15 gaps, so at least 15 * 64 = 960 us
    // must pass. It is a lower bound because the transfers may take time too.
    EXPECT_GE(clock.interrupt_time() - start, 15 * 64 * platform::kUnitsPerMicrosecond);
}

TEST_F(Dma, StopRequestEndsBetweenTenures) {
    fill_ram(kRam, 0x400, 1);
    vme::RemoteMaster remote(bus(), "hog");
    // Holding the bus keeps the engine waiting, so the stop request surely arrives while the
    // transfer is active.
    ASSERT_TRUE(remote.hog_until_stopped());
    w(reg::DCTL, reg::kDctlL2v | kA32 | kD32);
    w(reg::DTBC, 0x400);
    w(reg::DLA, kRam);
    w(reg::DVA, 0xA000);
    w(reg::DGCS, 1u << reg::kDgcsVonShift | reg::kDgcsGo);
    EXPECT_NE(r(reg::DGCS) & reg::kDgcsAct, 0u) << "waiting for the bus";
    w(reg::DGCS, 1u << reg::kDgcsVonShift | reg::kDgcsStopReq);
    remote.stop_hog();
    ASSERT_TRUE(chip().wait_dma_idle(std::chrono::seconds(10)));
    EXPECT_EQ(status(), reg::kDgcsStop);
    // At most the tenure under way when the request came was moved.
    EXPECT_GE(r(reg::DTBC), 0x300u);
    // Offset 300h starts the last quarter, which must be untouched. The source bytes there begin
    // with 01h, so moved data could not pass for zero.
    EXPECT_EQ(a32().peek(0xA000 - 0x8000 + 0x300, 4), 0u);
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

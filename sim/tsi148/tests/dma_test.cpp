// The two DMA controllers: direct transfers both ways against the memory
// boards and the cycle log, linked lists of descriptors in PCI memory, the
// pattern source, errors on either side, abort and pause, the back-off time
// between tenures in machine time, and the completion interrupt of each.
#include "sim/tsi148/tests/fixture.h"
#include "sim/vme/byte_order.h"

namespace tarnwick::sim::tsi148::testing {
namespace {

constexpr uint32_t kVmeA32Blt = 1u << reg::kAtTmShift | 1u << reg::kAtDbwShift | 2;  // A32 BLT D32
constexpr uint32_t kToVme = 1u << reg::kDatTypShift;
constexpr uint32_t kPattern = 2u << reg::kDatTypShift;

class Dma : public ChipTest {
protected:
    void SetUp() override {
        ChipTest::SetUp();
        enable_bus_master();
    }
    void set64(uint32_t upper, uint64_t value) {
        w(upper, static_cast<uint32_t>(value >> 32));
        w(upper + 4, static_cast<uint32_t>(value));
    }
    // Direct mode on controller c.
    void direct(unsigned c, uint64_t src, uint32_t sat, uint64_t dst, uint32_t dat, uint32_t count, uint32_t dctl = 0) {
        set64(reg::dma(c, reg::kDsau), src);
        set64(reg::dma(c, reg::kDdau), dst);
        w(reg::dma(c, reg::kDsat), sat);
        w(reg::dma(c, reg::kDdat), dat);
        w(reg::dma(c, reg::kDcnt), count);
        w(reg::dma(c, reg::kDctl), dctl | reg::kDctlMod | reg::kDctlDgo);
    }
    // Waits until the controller's thread is blocked waiting for the bus
    // that another master holds (a handshake, bounded in real time).
    void wait_blocked() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (bus().blocked_masters() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        ASSERT_EQ(bus().blocked_masters(), 1);
    }
    uint32_t finish(unsigned c) {
        EXPECT_TRUE(chip().wait_dma_idle(c, std::chrono::seconds(5)));
        return r(reg::dma(c, reg::kDsta));
    }
    // A descriptor in PCI memory (RAM), big-endian words.
    void descriptor(uint64_t at, uint64_t src, uint32_t sat, uint64_t dst, uint32_t dat, uint32_t count, uint64_t next,
                    bool last) {
        const std::array<uint32_t, 10> words = {static_cast<uint32_t>(src >> 32),
                                                static_cast<uint32_t>(src),
                                                static_cast<uint32_t>(dst >> 32),
                                                static_cast<uint32_t>(dst),
                                                sat,
                                                dat,
                                                static_cast<uint32_t>(next >> 32),
                                                static_cast<uint32_t>(next) | (last ? reg::kDnlalLla : 0),
                                                count,
                                                0};
        for (size_t i = 0; i < words.size(); ++i) pci_write(at + 4 * i, 4, __builtin_bswap32(words[i]));
    }
};

TEST_F(Dma, DirectTransfersBothWays) {
    for (uint32_t i = 0; i < 0x400; ++i) pci_write(kRam + i, 1, i & 0xFF);
    direct(0, kRam, 0, 0xA000, kToVme | kVmeA32Blt, 0x400);
    EXPECT_NE(r(reg::dma(0, reg::kDsta)) & reg::kDstaBsy, 0u) << "busy from the start on";
    EXPECT_EQ(finish(0), reg::kDstaDon);
    vme::MemoryBoard& m = memory("a32-memory");
    for (uint32_t i = 0; i < 0x400; ++i) ASSERT_EQ(m.peek(0x2000 + i, 1), i & 0xFF) << i;
    bool block = false;
    for (const auto& e : bus().log()) block = block || (e.kind == vme::CycleKind::Block && e.am == 0x0B);
    EXPECT_TRUE(block);
    EXPECT_EQ(r(reg::dma(0, reg::kDcdal)), 0xA400u) << "the current destination";
    // Back: VME to PCI on the second controller, its own interrupt bit.
    w(reg::INTEN, 3u << reg::kIntDma0);
    direct(1, 0xA100, 1u << reg::kDatTypShift | kVmeA32Blt, kRam + 0x10000, 0, 0x100);
    EXPECT_EQ(finish(1), reg::kDstaDon);
    EXPECT_EQ(pci_read(kRam + 0x10000, 4), pci_read(kRam + 0x100, 4));
    EXPECT_EQ(r(reg::INTS), 2u << reg::kIntDma0);
}

TEST_F(Dma, LinkedListOfDescriptors) {
    const uint64_t list = kRam + 0x8000;
    descriptor(list, 0xC0FFEE11, kPattern, 0xB000, kToVme | kVmeA32Blt, 0x40, list + 0x40, false);
    descriptor(list + 0x40, 0x5A, kPattern | reg::kDsatPsz, 0xB040, kToVme | 2, 0x10, 0, true);
    set64(reg::dma(0, reg::kDnlau), list);
    w(reg::dma(0, reg::kDctl), reg::kDctlDgo);
    EXPECT_EQ(finish(0), reg::kDstaDon);
    vme::MemoryBoard& m = memory("a32-memory");
    EXPECT_EQ(m.peek(0x3000, 4), 0xC0FFEE11u);
    EXPECT_EQ(m.peek(0x303C, 4), 0xC0FFEE11u);
    EXPECT_EQ(m.peek(0x3040, 8), 0x5A5A5A5A5A5A5A5Aull);
    EXPECT_EQ(m.peek(0x3050, 4), 0u);
    EXPECT_EQ(bus().log().back().kind, vme::CycleKind::Single) << "the second descriptor's single cycles";
    EXPECT_EQ(r(reg::dma(0, reg::kDclal)), static_cast<uint32_t>(list + 0x40));
}

TEST_F(Dma, ErrorsOnEitherSide) {
    w(reg::INTEN, 1u << reg::kIntDma0);
    direct(0, kRam, 0, 0x100, kToVme | kVmeA32Blt, 0x40);  // nothing at A32 100h
    EXPECT_EQ(finish(0), reg::kDstaErr) << "a VME error";
    EXPECT_NE(r(reg::VEAT) & (reg::kVeatVes | reg::kVeatWrite), 0u);
    EXPECT_EQ(r(reg::INTS), 1u << reg::kIntDma0);
    direct(0, 0x50000000, 0, 0xA000, kToVme | kVmeA32Blt, 0x40);  // nothing at that PCI address
    EXPECT_EQ(finish(0), reg::kDstaErr | reg::kDstaErrs);
    EXPECT_EQ(r(reg::EDPAL), 0x50000000u);
    // A link to nowhere and a chip that may not master PCI fail on PCI too.
    set64(reg::dma(0, reg::kDnlau), 0x50000000);
    w(reg::dma(0, reg::kDctl), reg::kDctlDgo);
    EXPECT_EQ(finish(0), reg::kDstaErr | reg::kDstaErrs);
    set_config(reg::PCFS_CSR, config(reg::PCFS_CSR) & 0xFFFB);
    direct(0, kRam, 0, 0xA000, kToVme | kVmeA32Blt, 0x40);
    EXPECT_EQ(finish(0), reg::kDstaErr | reg::kDstaErrs);
}

TEST_F(Dma, BackOffBetweenTenuresIsMachineTime) {
    // 1 KB in 32-byte tenures with 64 us off the bus between them: 31 gaps.
    const int64_t before = clock.interrupt_time();
    direct(0, kRam, 0, 0xA000, kToVme | kVmeA32Blt, 0x400, 7u << reg::kDctlVbotShift);
    EXPECT_EQ(finish(0), reg::kDstaDon);
    const int64_t spent_us = (clock.interrupt_time() - before) / 10;
    EXPECT_GE(spent_us, 31 * 64);
    EXPECT_LT(spent_us, 31 * 64 + 1000) << "the bus time itself is small";
}

TEST_F(Dma, AbortAndPauseBetweenTenures) {
    // Hold the bus from another master so the controller waits in its first
    // tenure; the requests take effect at the next tenure boundary.
    vme::RemoteMaster remote(bus());
    ASSERT_TRUE(remote.hog_until_stopped());
    direct(0, kRam, 0, 0xA000, kToVme | kVmeA32Blt, 0x1000);
    wait_blocked();
    w(reg::dma(0, reg::kDctl), r(reg::dma(0, reg::kDctl)) | reg::kDctlPau);
    remote.stop_hog();
    EXPECT_EQ(finish(0), reg::kDstaPau);
    const uint32_t moved = r(reg::dma(0, reg::kDcdal)) - 0xA000;
    EXPECT_GT(moved, 0u);
    EXPECT_LT(moved, 0x1000u);
    // A start resumes where it paused; an abort of a paused transfer ends it.
    w(reg::dma(0, reg::kDctl), reg::kDctlMod | reg::kDctlDgo);
    EXPECT_EQ(finish(0), reg::kDstaDon);
    EXPECT_EQ(r(reg::dma(0, reg::kDcdal)), 0xB000u);
    ASSERT_TRUE(remote.hog_until_stopped());
    direct(0, kRam, 0, 0xA000, kToVme | kVmeA32Blt, 0x1000);
    wait_blocked();
    w(reg::dma(0, reg::kDctl), r(reg::dma(0, reg::kDctl)) | reg::kDctlAbt);
    remote.stop_hog();
    EXPECT_EQ(finish(0), reg::kDstaAbt);
}

}  // namespace
}  // namespace tarnwick::sim::tsi148::testing

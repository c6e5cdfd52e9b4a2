// Cost of master access through the TSI148 model on its chassis: PCI
// longword reads and writes through an outbound window (single cycles) and
// 8-byte reads through an MBLT window, a direct view of the same memory, DMA
// runs of 1 MB between RAM and VME memory (BLT and MBLT), and memcpy of the
// same bytes for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "sim/tsi148/chassis.h"
#include "sim/tsi148/registers.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::sim::tsi148;

constexpr uint64_t kWindow = 0x40000000;
constexpr uint64_t kVme = 0x1000000;  // A32 memory, 1 MB
constexpr uint64_t kRam = 0x1000000;
constexpr uint32_t kMb = 1 << 20;

struct Bench {
    Bench() {
        ChassisOptions o;
        o.extra = "[device a32]\nkind = vme-memory\nspace = A32\nbase = 0x1000000\nsize = 1M\n";
        c = build_row_chassis(clock, o);
        c.bus().set_log_enabled(false);
        uint32_t lo = 0, hi = 0;
        c.machine->pci().config_read(hal::PciLocation{0, kChipSlot, 0}, 0x10, 4, lo);
        c.machine->pci().config_read(hal::PciLocation{0, kChipSlot, 0}, 0x14, 4, hi);
        base = (uint64_t{hi} << 32 | lo) & ~0xFFFull;
        c.machine->pci().config_write(hal::PciLocation{0, kChipSlot, 0}, 4, 2, 0x7);  // memory, bus master
    }
    void w(uint32_t off, uint32_t value) { c.machine->memory().write(base + off, 4, __builtin_bswap32(value)); }
    uint32_t r(uint32_t off) {
        return __builtin_bswap32(static_cast<uint32_t>(c.machine->memory().read(base + off, 4)));
    }
    // Window 0 onto the A32 memory with cycle type tm (0 single, 2 MBLT), D32.
    void window(uint32_t tm) {
        const uint64_t offset = kVme - kWindow;
        w(reg::outbound(0, reg::kOtsal), static_cast<uint32_t>(kWindow));
        w(reg::outbound(0, reg::kOteal), static_cast<uint32_t>(kWindow + kMb - 1));
        w(reg::outbound(0, reg::kOtofu), static_cast<uint32_t>(offset >> 32));
        w(reg::outbound(0, reg::kOtofl), static_cast<uint32_t>(offset));
        w(reg::outbound(0, reg::kOtat), reg::kOtatEn | tm << reg::kAtTmShift | 1u << reg::kAtDbwShift | 2);
    }
    platform::VirtualClock clock;
    Chassis c;
    uint64_t base = 0;
};

void BM_WindowWrite32(benchmark::State& state) {
    Bench b;
    b.window(0);
    uint64_t a = 0;
    for (auto _ : state) {
        b.c.machine->memory().write(kWindow + (a & (kMb - 4)), 4, a);
        a += 4;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_WindowWrite32);

void BM_WindowRead32(benchmark::State& state) {
    Bench b;
    b.window(0);
    uint64_t a = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.c.machine->memory().read(kWindow + (a & (kMb - 4)), 4));
        a += 4;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_WindowRead32);

void BM_WindowReadMblt(benchmark::State& state) {
    Bench b;
    b.window(2);
    uint64_t a = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.c.machine->memory().read(kWindow + (a & (kMb - 8)), 8));
        a += 8;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_WindowReadMblt);

void BM_DirectView(benchmark::State& state) {
    Bench b;
    b.window(0);
    auto view = b.c.machine->memory().direct_view(kWindow, kMb);
    if (!view) {
        state.SkipWithError("no direct view");
        return;
    }
    std::vector<std::byte> buf(kMb);
    for (auto _ : state) {
        std::memcpy(buf.data(), view->bytes.data(), kMb);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMb);
}
BENCHMARK(BM_DirectView);

// 1 MB from VME to RAM on controller 0 (tm: 1 BLT, 2 MBLT), 4 KB tenures.
void BM_DmaRead(benchmark::State& state) {
    Bench b;
    const uint32_t tm = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        b.w(reg::dma(0, reg::kDsal), static_cast<uint32_t>(kVme));
        b.w(reg::dma(0, reg::kDsat), 1u << reg::kDatTypShift | tm << reg::kAtTmShift | 1u << reg::kAtDbwShift | 2);
        b.w(reg::dma(0, reg::kDdal), static_cast<uint32_t>(kRam));
        b.w(reg::dma(0, reg::kDdat), 0);
        b.w(reg::dma(0, reg::kDcnt), kMb);
        b.w(reg::dma(0, reg::kDctl), reg::kDctlMod | 7u << reg::kDctlVbksShift | reg::kDctlDgo);
        if (!b.c.chip().wait_dma_idle(0, std::chrono::seconds(10)) || b.r(reg::dma(0, reg::kDsta)) != reg::kDstaDon) {
            state.SkipWithError("DMA did not finish");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMb);
}
BENCHMARK(BM_DmaRead)->ArgName("tm")->Arg(1)->Arg(2)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::byte> from(kMb, std::byte{1}), to(kMb);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kMb);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMb);
}
BENCHMARK(BM_Memcpy);

}  // namespace
BENCHMARK_MAIN();

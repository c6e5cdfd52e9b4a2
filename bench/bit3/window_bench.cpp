// What one PCI access of the adapter's window costs (a transfer over the
// cable and its VME cycle), next to the same access through the bridge
// chip's image on the Universe chassis, and the direct view of the same
// memory next to memcpy.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "sim/bit3/chassis.h"
#include "sim/universe/chassis.h"
#include "sim/universe/registers.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::sim {
namespace {

constexpr uint64_t kVme = 0x8000;  // the A32 memory board of the built-in chassis
constexpr unsigned kPages = 256;   // 1 MB

uint32_t config(Machine& m, uint32_t bus, uint32_t device, uint32_t off) {
    m.ports().out(0xCF8, 4, 0x80000000u | bus << 16 | device << 11 | off);
    return m.ports().in(0xCFC, 4);
}
void set_config(Machine& m, uint32_t device, uint32_t off, uint32_t v) {
    m.ports().out(0xCF8, 4, 0x80000000u | device << 11 | off);
    m.ports().out(0xCFC, 4, v);
}

// The BIT3 chassis with 1 MB of the window steered onto the A32 board.
struct Bit3Window {
    platform::VirtualClock clock;
    bit3::Chassis c = bit3::build_default_chassis(clock);
    std::unique_ptr<hal::PhysicalMapping> window;
    uint64_t base = 0;
    Bit3Window() {
        Machine& m = *c.machine;
        const uint32_t io = config(m, 0, bit3::kAdapterSlot, 0x10) & ~3u;
        m.ports().out(io + bit3::reg::REM_CMD1, 1, bit3::reg::kRemReset);
        m.ports().out(io + bit3::reg::REM_CMD1, 1, 0);
        const uint64_t maps = config(m, 0, bit3::kAdapterSlot, 0x18) & ~0xFull;
        base = config(m, 0, bit3::kAdapterSlot, 0x1C) & ~0xFull;
        for (unsigned p = 0; p < kPages; ++p)
            m.memory().write(maps + 4 * p, 4,
                             ((kVme + p * 0x1000) & ~0xFFFu) | uint32_t{vme::am::kA32NonPrivData} << 6 | 2u << 4 | 8u);
        window = m.memory().map(base, kPages * 0x1000);
        c.bus().set_log_enabled(false);
    }
};

// The Universe chassis with image 0 onto the same board.
struct UniverseImage {
    platform::VirtualClock clock;
    universe::Chassis c = universe::build_default_chassis(clock);
    std::unique_ptr<hal::PhysicalMapping> window;
    UniverseImage() {
        Machine& m = *c.machine;
        namespace reg = universe::reg;
        const uint64_t regs = config(m, 0, universe::kChipSlot, reg::PCI_BS0) & ~0xFFFull;
        set_config(m, universe::kChipSlot, reg::PCI_CSR,
                   (config(m, 0, universe::kChipSlot, reg::PCI_CSR) & 0xFFFF) | 7);
        constexpr uint64_t kPci = 0x40000000;
        const uint32_t at = reg::kLsiBase[0];  // 4 KB steps, like the window's pages
        m.memory().write(regs + at + reg::kImageBs, 4, kPci);
        m.memory().write(regs + at + reg::kImageBd, 4, kPci + kPages * 0x1000);
        m.memory().write(regs + at + reg::kImageTo, 4, static_cast<uint32_t>(kVme - kPci));
        m.memory().write(regs + at, 4, reg::kCtlEn | 2u << reg::kCtlVdwShift | 2u << reg::kCtlVasShift);
        window = m.memory().map(kPci, kPages * 0x1000);
        c.bus().set_log_enabled(false);
    }
};

template <class Rig>
void single(benchmark::State& state, bool write) {
    static Rig rig;
    rig.window->write(0, 4, 0x12345678);
    if (rig.window->read(0, 4) != 0x12345678) {
        state.SkipWithError("the window does not reach the memory board");
        return;
    }
    uint64_t off = 0, sum = 0;
    for (auto _ : state) {
        if (write)
            rig.window->write(off, 4, off);
        else
            sum += rig.window->read(off, 4);
        off = (off + 4) & (kPages * 0x1000 - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4);
}

void BM_Bit3ReadD32(benchmark::State& s) { single<Bit3Window>(s, false); }
void BM_Bit3WriteD32(benchmark::State& s) { single<Bit3Window>(s, true); }
void BM_UniverseReadD32(benchmark::State& s) { single<UniverseImage>(s, false); }
void BM_UniverseWriteD32(benchmark::State& s) { single<UniverseImage>(s, true); }

void BM_Bit3DirectView(benchmark::State& state) {
    static Bit3Window rig;
    auto view = rig.c.machine->memory().direct_view(rig.base, kPages * 0x1000);
    if (!view) {
        state.SkipWithError("no direct view");
        return;
    }
    std::vector<std::byte> buf(view->bytes.size());
    for (auto _ : state) {
        std::memcpy(buf.data(), view->bytes.data(), buf.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::byte> from(kPages * 0x1000, std::byte{0x5A}), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(from.size()));
}

BENCHMARK(BM_Bit3ReadD32);
BENCHMARK(BM_Bit3WriteD32);
BENCHMARK(BM_UniverseReadD32);
BENCHMARK(BM_UniverseWriteD32);
BENCHMARK(BM_Bit3DirectView);
BENCHMARK(BM_Memcpy);

}  // namespace
}  // namespace tarnwick::sim

BENCHMARK_MAIN();

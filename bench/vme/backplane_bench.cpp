// Cost of master cycles on the simulated backplane against a memory board:
// D32 single cycles (with and without the cycle log), BLT and MBLT block
// transfers, and memcpy of the same bytes for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "sim/vme/master.h"
#include "sim/vme/memory_board.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::sim::vme;

// The clock comes before the bus, and the bus before the board and the master, because each is
// built on the one before. Destruction runs in reverse, so the bus outlives both of its users.
struct Chassis {
    explicit Chassis(bool log) : bus(clock) {
        bus.set_log_enabled(log);
        MemoryOptions o;
        o.space = Space::A32;
        o.base = 0x1000'0000;
        o.size = 1 << 20;
        mem = std::make_unique<MemoryBoard>(bus, o);
    }
    platform::VirtualClock clock;
    Backplane bus;
    std::unique_ptr<MemoryBoard> mem;
    Master cpu{bus, "bench"};
};

void BM_D32Write(benchmark::State& state) {
    Chassis c(state.range(0) != 0);
    uint64_t a = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.cpu.write_value(am::kA32NonPrivData, 0x1000'0000 + (a & 0xFFFFC), 4, a));
        a += 4;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_D32Write)->Arg(0)->Arg(1)->ArgName("log");

void BM_D32Read(benchmark::State& state) {
    Chassis c(false);
    std::array<std::byte, 4> buf{};
    uint64_t a = 0;
    for (auto _ : state) {
        // Walks the board in the same wrapping 4-byte steps as the write benchmark, with the log
        // always off.
        benchmark::DoNotOptimize(c.cpu.read(am::kA32NonPrivData, 0x1000'0000 + (a & 0xFFFFC), buf));
        a += 4;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_D32Read);

void BM_BlockRead(benchmark::State& state) {
    Chassis c(false);
    const bool mblt = state.range(0) != 0;
    const size_t n = static_cast<size_t>(state.range(1));
    std::vector<std::byte> buf(n);
    for (auto _ : state) {
        // Address modifier and width change together: MBLT moves D64, BLT moves D32. Both start at
        // the board's base.
        const Result r = mblt ? c.cpu.read_block(am::kA32NonPrivMblt, 0x1000'0000, Width::D64, buf)
                              : c.cpu.read_block(am::kA32NonPrivBlt, 0x1000'0000, Width::D32, buf);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
// The larger size, 1 MiB, is exactly the board's size, so a bigger argument would run past its
// end.
BENCHMARK(BM_BlockRead)
    ->ArgNames({"mblt", "bytes"})
    ->Args({0, 4096})
    ->Args({1, 4096})
    ->Args({0, 1 << 20})
    ->Args({1, 1 << 20});

// Source and destination are separate vectors, as memcpy requires buffers that don't overlap.
void BM_Memcpy(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<std::byte> from(n, std::byte{1}), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();

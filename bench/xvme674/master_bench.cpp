// Binary master reads and writes through the XVME-674 back-end on its
// simulated chassis - through the fixed A24 window, the direct A32 window
// and the paged window (a page at a time) - next to memcpy of the same
// bytes.  The bridge back-end's figures are tw_universe_master_bench's.

#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "driver/backends/xvme674/tests/fixture.h"

namespace tarnwick::backends::xvme674::testing {
namespace {

struct Window {
    grammar::VmeSpace space;
    std::uint64_t start;
};
constexpr Window kA24{grammar::VmeSpace::a24, 0};
constexpr Window kDirect{grammar::VmeSpace::a32, 0x40000000};
constexpr Window kPaged{grammar::VmeSpace::a32, 0x8000};

struct Bench {
    Bench() {
        if (b.init() != platform::STATUS_SUCCESS) throw std::runtime_error("bring-up failed");
    }
    Board b;
};

Bench& bench() {
    static Bench instance;
    return instance;
}

void run(benchmark::State& state, Window w, bool write) {
    Board& b = bench().b;
    std::vector<std::byte> data(static_cast<std::size_t>(state.range(0)), std::byte{0x5A});
    grammar::Request* r = b.open(master_range(w.space, w.start, data.size()));
    if (!r) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        const TransferResult t = b.transfer(*r, data, write);
        if (t.status != 0 || t.bytes_done != data.size()) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(data.data());
    }
    b.close(r);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ReadA24(benchmark::State& s) { run(s, kA24, false); }
void BM_WriteA24(benchmark::State& s) { run(s, kA24, true); }
void BM_ReadDirectA32(benchmark::State& s) { run(s, kDirect, false); }
void BM_WriteDirectA32(benchmark::State& s) { run(s, kDirect, true); }
void BM_ReadPaged(benchmark::State& s) { run(s, kPaged, false); }
void BM_WritePaged(benchmark::State& s) { run(s, kPaged, true); }

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::byte> from(static_cast<std::size_t>(state.range(0)), std::byte{0x5A}), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_ReadA24)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_WriteA24)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ReadDirectA32)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_WriteDirectA32)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ReadPaged)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_WritePaged)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Memcpy)->Arg(4)->Arg(4096)->Arg(1 << 20);

}  // namespace
}  // namespace tarnwick::backends::xvme674::testing

BENCHMARK_MAIN();

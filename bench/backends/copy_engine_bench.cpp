// The copy engine over a window in plain memory: the cost of splitting and
// arranging the bytes, without any bus behind it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "driver/backends/common/copy_engine.h"
#include "driver/backends/common/memory_window.h"

namespace {

using namespace tarnwick::backends;

// Arguments: width index, misalignment, swap.
void BM_ReadFromWindow(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(8192);
    MemoryWindow window(bytes);
    std::vector<std::uint8_t> buffer(4096);
    const CopyOptions options{static_cast<unsigned>(state.range(0)), false, state.range(2) != 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(copy_from_window(window, 64 + state.range(1), buffer, options));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ReadFromWindow)->ArgsProduct({{1, 2, 3, 4}, {0, 1}, {0, 1}})->ArgNames({"width", "misaligned", "swap"});

void BM_WriteUnaligned(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(8192);
    MemoryWindow window(bytes);
    std::vector<std::uint8_t> buffer(4096, 0x5A);
    const CopyOptions options{static_cast<unsigned>(state.range(0)), true, true};
    for (auto _ : state) {
        // Offset 67 is odd, so the copy starts off any 2, 4 or 8 byte boundary.
        benchmark::DoNotOptimize(copy_to_window(window, 67, buffer, options));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_WriteUnaligned)->Arg(3)->Arg(4)->ArgName("width");

}  // namespace
BENCHMARK_MAIN();

// The copy engine over a window in plain memory: the cost of splitting and
// arranging the bytes, without any bus behind it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "driver/backends/common/copy_engine.h"

namespace {

using namespace tarnwick::backends;

class MemoryWindow final : public WindowAccess {
public:
    explicit MemoryWindow(std::size_t n) : bytes_(n) {}
    std::uint8_t read8(std::uint64_t a) override { return bytes_[a]; }
    std::uint16_t read16(std::uint64_t a) override { return load<std::uint16_t>(a); }
    std::uint32_t read32(std::uint64_t a) override { return load<std::uint32_t>(a); }
    std::uint64_t read64(std::uint64_t a) override { return load<std::uint64_t>(a); }
    void write8(std::uint64_t a, std::uint8_t v) override { bytes_[a] = v; }
    void write16(std::uint64_t a, std::uint16_t v) override { store(a, v); }
    void write32(std::uint64_t a, std::uint32_t v) override { store(a, v); }
    void write64(std::uint64_t a, std::uint64_t v) override { store(a, v); }

private:
    template <typename T>
    T load(std::uint64_t a) {
        T v;
        std::memcpy(&v, &bytes_[a], sizeof v);  // host memory stand-in for a register read
        return v;
    }
    template <typename T>
    void store(std::uint64_t a, T v) {
        std::memcpy(&bytes_[a], &v, sizeof v);
    }
    std::vector<std::uint8_t> bytes_;
};

// Arguments: width index, misalignment, swap.
void BM_ReadFromWindow(benchmark::State& state) {
    MemoryWindow window(8192);
    std::vector<std::uint8_t> buffer(4096);
    const CopyOptions options{static_cast<unsigned>(state.range(0)), false, state.range(2) != 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(copy_from_window(window, 64 + state.range(1), buffer, options));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ReadFromWindow)
    ->ArgsProduct({{1, 2, 3, 4}, {0, 1}, {0, 1}})
    ->ArgNames({"width", "misaligned", "swap"});

void BM_WriteUnaligned(benchmark::State& state) {
    MemoryWindow window(8192);
    std::vector<std::uint8_t> buffer(4096, 0x5A);
    const CopyOptions options{static_cast<unsigned>(state.range(0)), true, true};
    for (auto _ : state) {
        benchmark::DoNotOptimize(copy_to_window(window, 67, buffer, options));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_WriteUnaligned)->Arg(3)->Arg(4)->ArgName("width");

}  // namespace
BENCHMARK_MAIN();

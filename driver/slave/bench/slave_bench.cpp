// What slave files cost: reads and writes of the offered memory through the
// dispatch, an open with its window offer and the close that releases it,
// and the slave RAM table's allocate and free.

#include <benchmark/benchmark.h>

#include <string>

#include "driver/slave/slave_ram.h"
#include "driver/slave/tests/slave_rig.h"

namespace tarnwick::slave::testing {
namespace {

using namespace platform;

void BM_SlaveRead(benchmark::State& state) {
    Rig rig;
    std::shared_ptr<FileObject> f;
    if (rig.open("\\S\\sEA(#10000)", f) != STATUS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    // The first read of a slave file returns its assignments record, so it is taken before the
    // timing starts and the loop measures reads of the memory itself.
    rig.first_read(f);
    const auto n = static_cast<std::size_t>(state.range(0));
    std::string got;
    for (auto _ : state) {
        // Each pass reads from offset 0 again, so the largest argument, 0x10000, can be repeated
        // without moving along the window.
        rig.sys->read(f, n, 0, got);
        benchmark::DoNotOptimize(got.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
    rig.sys->close(f);
}
BENCHMARK(BM_SlaveRead)->Arg(16)->Arg(4096)->Arg(0x10000);

void BM_SlaveWriteLocked(benchmark::State& state) {
    Rig rig;
    std::shared_ptr<FileObject> f;
    // The argument becomes the digit after the L, so the two runs open names with L0 and L3 and
    // differ in nothing else.
    const std::string name = "\\S\\sEL" + std::to_string(state.range(0)) + "A(#1000)";
    if (rig.open(name, f) != STATUS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    rig.first_read(f);
    // The string is built once, outside the loop, so that its allocation is not timed.
    const std::string data(0x1000, 'w');
    for (auto _ : state) rig.sys->write(f, data, 0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    rig.sys->close(f);
}
BENCHMARK(BM_SlaveWriteLocked)->Arg(0)->Arg(3);

void BM_SlaveOpenClose(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        // The file is opened and closed within one pass, so no window from an earlier pass is
        // still held when the next open asks for memory.
        std::shared_ptr<FileObject> f;
        if (rig.open("\\S\\sEA(#100)", f) != STATUS_SUCCESS) {
            state.SkipWithError("open failed");
            return;
        }
        rig.sys->close(f);
    }
}
BENCHMARK(BM_SlaveOpenClose);

void BM_SlaveRamAllocateFree(benchmark::State& state) {
    SlaveRamTable table(0x10000000, 0x1000000);
    for (auto _ : state) {
        const auto a = table.allocate(0, 0x10000, true);
        benchmark::DoNotOptimize(a.base);
        // Freeing the same base and length that were taken keeps the table from filling up, and
        // each allocate meets the same free space.
        table.free(a.base, 0x10000);
    }
}
BENCHMARK(BM_SlaveRamAllocateFree);

}  // namespace
}  // namespace tarnwick::slave::testing
BENCHMARK_MAIN();

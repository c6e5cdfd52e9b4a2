// What mapped files cost through the dispatch: block moves from a user-mode
// caller (its buffer reached in its process) and from a client inside the
// daemon (host buffers), reading the mapping record, a bank switch with its
// new grant, and an open with its close.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "driver/mapped/block_move_list.h"
#include "driver/mapped/tests/mapped_rig.h"

namespace tarnwick::mapped::testing {
namespace {

using namespace platform;

// Times only the writes that carry a one-element list; range(0) is the byte count and range(1) the
// direction, 0 reading from VME and 1 writing to it.
void block_moves(benchmark::State& state, bool kernel) {
    MappedRig rig;
    std::shared_ptr<FileObject> f;
    if (rig.open("\\V\\sEa(10000#10000)t(4)", f, kernel) != STATUS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    const auto n = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> buffer(n, 0x5A);
    const bool to_vme = state.range(1) != 0;
    // Size code 2 means 32-bit units, so 4096 bytes become a count of 1024. Byte counts must be
    // multiples of 4, or fewer bytes would move than SetBytesProcessed reports. The list holds the
    // raw address of buffer, which must stay in place while the loop runs.
    const std::vector<BlockMove> moves = {
        {to_vme, 2, n / 4, 0, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer.data()))}};
    const std::vector<std::byte> list = encode_linux_block_moves(moves);
    for (auto _ : state) {
        const MappedRig::Written w = kernel ? rig.kernel_write(f, list) : rig.user_write(f, list);
        if (w.status != STATUS_SUCCESS) {
            state.SkipWithError("block move failed");
            // Breaking instead of returning still closes the file below.
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
    rig.sys.close(f);
}

void BM_BlockMoveUser(benchmark::State& state) { block_moves(state, false); }
void BM_BlockMoveKernel(benchmark::State& state) { block_moves(state, true); }
// Six runs: three byte counts, each in both directions. The largest, 0x10000, equals the staging
// chunk of run_block_moves, so no run needs a second pass.
BENCHMARK(BM_BlockMoveUser)->ArgsProduct({{16, 4096, 0x10000}, {0, 1}});
BENCHMARK(BM_BlockMoveKernel)->ArgsProduct({{16, 4096, 0x10000}, {0, 1}});

void BM_MappingRecordRead(benchmark::State& state) {
    MappedRig rig;
    std::shared_ptr<FileObject> f;
    if (rig.open("\\V\\sEa(10000#1000)t(4)", f) != STATUS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    // The argument is the length passed to each read; DoNotOptimize keeps the unused result from
    // being discarded.
    for (auto _ : state) benchmark::DoNotOptimize(rig.read(f, static_cast<std::size_t>(state.range(0))));
    rig.sys.close(f);
}
BENCHMARK(BM_MappingRecordRead)->Arg(16)->Arg(32);

void BM_BankSwitch(benchmark::State& state) {
    MappedRig rig;
    std::shared_ptr<FileObject> f;
    if (rig.open("\\V\\sEa(10000#40000)m(10000)t(4)", f, false, true) != STATUS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    std::uint32_t b = 0;
    for (auto _ : state) {
        // Alternates 1, 0, 1 and so on, so that each request names another bank than the one
        // before.
        b ^= 1;
        if (rig.bank(f, b, 32).irp->io_status.status != STATUS_SUCCESS) {
            state.SkipWithError("bank switch failed");
            break;
        }
    }
    rig.sys.close(f);
}
BENCHMARK(BM_BankSwitch);

void BM_OpenClose(benchmark::State& state) {
    MappedRig rig;
    for (auto _ : state) {
        // The close is timed with the open, while setting up the rig stays outside the loop.
        std::shared_ptr<FileObject> f;
        if (rig.open("\\V\\sEa(10000#1000)t(4)", f) != STATUS_SUCCESS) {
            state.SkipWithError("open failed");
            return;
        }
        rig.sys.close(f);
    }
}
BENCHMARK(BM_OpenClose);

}  // namespace
}  // namespace tarnwick::mapped::testing

BENCHMARK_MAIN();

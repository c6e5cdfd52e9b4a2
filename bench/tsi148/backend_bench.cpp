// Master reads and writes through the TSI148 back-end on the RADSTONESE1
// chassis, beside the Universe back-end on XVME655 and memcpy: a mapped
// window's kernel view (D32 register-buffer accesses, as a mapped file's
// block moves and a program's mapping make them) on both bridges, DMA
// started through the TSI148's register field controls (codes 33 and 34,
// as the Kernel C built-ins reach it) and the Universe's own DMA transfer.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "driver/backends/tsi148/tests/fixture.h"
#include "driver/backends/universe/tests/fixture.h"
#include "platform/hal/io_access.h"

namespace tarnwick::backends {
namespace {

constexpr std::uint64_t kVme = 0x100000;  // inside the A32 memory board (8000h..507FFFh)
constexpr std::uint64_t kLength = 1 << 20;

// A brought-up board with a 1 MB mapped window on A32 100000h.
template <class Board>
struct Mapped {
    template <class... Args>
    explicit Mapped(const char* name, Args&&... args) : board(std::forward<Args>(args)...) {
        if (board.init() != platform::STATUS_SUCCESS) throw std::runtime_error("bring-up failed");
        request.set_name(name);
        grammar::MasterPart m;
        m.space = grammar::VmeSpace::a32;
        m.start = kVme;
        m.length = kLength;
        m.end = kVme + kLength - 1;
        m.width = grammar::TransferWidth::d32;
        m.byte_swap = false;
        m.bus_release = grammar::BusRelease::time_or_done;
        request.kind = grammar::RequestKind::mapped;
        request.part = m;
        if (!board.ctx.ops().Vendor_Open_Master(board.ctx, request) || !request.master()->window.system_view)
            throw std::runtime_error("no mapped window");
    }
    ~Mapped() { board.ctx.ops().Vendor_Close_Master(board.ctx, request); }
    const hal::IoSpace& view() { return *request.master()->window.system_view; }

    Board board;
    grammar::Request request;
};

Mapped<tsi148::testing::Board>& tsi148_board() {
    static Mapped<tsi148::testing::Board> b("\\V\\sEa(100000#100000)t(4)i(D)");
    return b;
}
Mapped<universe::testing::Board>& universe_board() {
    static Mapped<universe::testing::Board> b("\\V\\sEa(100000#100000)t(4)i(D)", "XVME655");
    return b;
}

template <class Board>
void view_run(benchmark::State& state, Mapped<Board>& b, bool write) {
    std::vector<std::uint32_t> words(static_cast<std::size_t>(state.range(0)) / 4, 0x5A5A5A5A);
    for (auto _ : state) {
        if (write) {
            hal::write_register_buffer_ulong(b.view().at(0), std::span<const std::uint32_t>(words));
        } else {
            hal::read_register_buffer_ulong(b.view().at(0), std::span<std::uint32_t>(words));
        }
        benchmark::DoNotOptimize(words.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Tsi148MappedRead(benchmark::State& s) { view_run(s, tsi148_board(), false); }
void BM_Tsi148MappedWrite(benchmark::State& s) { view_run(s, tsi148_board(), true); }
void BM_UniverseMappedRead(benchmark::State& s) { view_run(s, universe_board(), false); }
void BM_UniverseMappedWrite(benchmark::State& s) { view_run(s, universe_board(), true); }

// One direct DMA run on the TSI148's first controller between local RAM at
// 16 MB and A32 100000h in 4 KB tenures without back-off, programmed and
// waited for through the field controls.
bool tsi148_dma(VendorContext& ctx, std::uint32_t bytes, bool to_vme, bool block) {
    using namespace tsi148;
    auto put = [&](Field f, std::uint32_t v) {
        return Vendor_Control(ctx, VC_TSI148_FIELD_WRITE, f, &v) == platform::STATUS_SUCCESS;
    };
    const std::uint32_t ram = 0x1000000;
    const Field vme_type = to_vme ? DDAT0_TYP : DSAT0_TYP;
    const Field vme_mode = to_vme ? DDAT0_AMODE : DSAT0_AMODE;
    const Field vme_width = to_vme ? DDAT0_DBW : DSAT0_DBW;
    const Field vme_cycles = to_vme ? DDAT0_TM : DSAT0_TM;
    bool ok = put(DSAU0_DSAU, 0) && put(DDAU0_DDAU, 0) && put(DSAL0_DSAL, to_vme ? ram : kVme) &&
              put(DDAL0_DDAL, to_vme ? kVme : ram) && put(DSAT0_TYP, 0) && put(DDAT0_TYP, 0) && put(vme_type, 1) &&
              put(vme_mode, 2) && put(vme_width, 1) && put(vme_cycles, block ? 1 : 0) && put(DCNT0_DCNT, bytes) &&
              put(DCTL0_VBKS, 7) && put(DCTL0_VBOT, 0) && put(DCTL0_PBKS, 7) && put(DCTL0_PBOT, 0) &&
              put(DCTL0_MOD, 1) && put(DCTL0_DGO, 1);
    for (int i = 0; ok && i < 100000000; ++i) {
        std::uint32_t busy = 1;
        ok = Vendor_Control(ctx, VC_TSI148_FIELD_READ, DSTA0_BSY, &busy) == platform::STATUS_SUCCESS;
        if (!busy) {
            std::uint32_t done = 0;
            Vendor_Control(ctx, VC_TSI148_FIELD_READ, DSTA0_DON, &done);
            return done != 0;
        }
        // A poller that gives the processor up between reads, as a program
        // waiting for the controller would.
        std::this_thread::yield();
    }
    return false;
}

void dma_run(benchmark::State& state, bool to_vme, bool block) {
    VendorContext& ctx = tsi148_board().board.ctx;
    for (auto _ : state) {
        if (!tsi148_dma(ctx, static_cast<std::uint32_t>(state.range(0)), to_vme, block)) {
            state.SkipWithError("DMA failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Tsi148DmaReadD32(benchmark::State& s) { dma_run(s, false, false); }
void BM_Tsi148DmaWriteD32(benchmark::State& s) { dma_run(s, true, false); }
void BM_Tsi148DmaReadBlt(benchmark::State& s) { dma_run(s, false, true); }
void BM_Tsi148DmaWriteBlt(benchmark::State& s) { dma_run(s, true, true); }

// The Universe back-end's DMA through its file transfer.
void universe_dma(benchmark::State& state, bool write) {
    VendorContext& ctx = universe_board().board.ctx;
    std::vector<std::byte> data(static_cast<std::size_t>(state.range(0)), std::byte{0x5A});
    grammar::MasterPart m = universe::testing::master_range(grammar::VmeSpace::a32, kVme, data.size());
    m.dma = true;
    for (auto _ : state) {
        const TransferResult r = universe::testing::transfer_range(ctx, m, data, write);
        if (r.status != 0 || r.bytes_done != data.size()) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_UniverseDmaRead(benchmark::State& s) { universe_dma(s, false); }
void BM_UniverseDmaWrite(benchmark::State& s) { universe_dma(s, true); }

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::byte> from(static_cast<std::size_t>(state.range(0)), std::byte{0x5A}), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Tsi148MappedRead)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Tsi148MappedWrite)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_UniverseMappedRead)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_UniverseMappedWrite)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Tsi148DmaReadD32)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Tsi148DmaWriteD32)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Tsi148DmaReadBlt)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Tsi148DmaWriteBlt)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_UniverseDmaRead)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_UniverseDmaWrite)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Memcpy)->Arg(4)->Arg(4096)->Arg(1 << 20);

}  // namespace
}  // namespace tarnwick::backends

BENCHMARK_MAIN();

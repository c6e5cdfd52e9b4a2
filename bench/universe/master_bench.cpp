// Binary master reads and writes through the bridge back-end on the
// simulated chassis (programmed I/O at D32 and chip DMA), each alternated
// with a memcpy of the same size and reported as a ratio to it; and the
// back-end's first open and last close.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_models.h"
#include "driver/backends/universe/backend.h"
#include "driver/config/parameters.h"
#include "driver/logging/error_reporter.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"
#include "sim/universe/chassis.h"

namespace tarnwick::backends::universe {
namespace {

struct Bench {
    Bench()
        : kernel(options()),
          chassis(sim::universe::build_chassis_for_row(
              "XVME655", kernel.clock(),
              {.extra = "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x100000\nsize = 4M\n\n"})),
          map(kernel.registry()),
          claims(kernel.registry()) {
        map.publish_machine(*chassis.machine);
        hal = std::make_unique<hal::Hal>(*chassis.machine, kernel.interrupts(), &map);
        ctx.reporter = &reporter;
        ctx.row = find_cpu_model(std::string_view("XVME655"));
        ctx.kernel = &kernel;
        ctx.hal = hal.get();
        ctx.claims = &claims;
        ctx.parameters = &parameters;
        args.registry_path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Tarnwick";
        if (ctx.row->ops->Vendor_Init(ctx, args) != platform::STATUS_SUCCESS)
            throw std::runtime_error("bring-up failed");
    }
    ~Bench() { Vendor_Shutdown(ctx); }
    static platform::KernelOptions options() {
        platform::KernelOptions o;
        o.clock = std::make_shared<platform::VirtualClock>();
        o.dpc_mode = platform::DpcQueue::Mode::Manual;
        return o;
    }
    bool move(std::vector<std::byte>& data, bool write, bool dma) {
        grammar::MasterPart m;
        m.space = grammar::VmeSpace::a32;
        m.start = 0x100000;
        m.length = data.size();
        m.end = m.start + data.size() - 1;
        m.width = grammar::TransferWidth::d32;
        m.byte_swap = false;
        m.dma = dma;
        const TransferResult r = Vendor_Transfer(ctx, VmeTransfer{write, 0, data}, m, 0);
        return r.status == 0 && r.bytes_done == data.size();
    }

    platform::Kernel kernel;
    sim::universe::Chassis chassis;
    hal::ResourceMap map;
    ResourceClaims claims;
    std::unique_ptr<hal::Hal> hal;
    driver::ErrorReporter reporter;
    driver::Parameters parameters;
    VendorContext ctx;
    VendorInitArgs args;
};

// The chassis is built on the first call and shared by the later runs.
Bench& bench() {
    static Bench b;
    return b;
}

// The transfer and a memcpy of the same bytes in turns, so that both see
// the same machine load; the counters give each one's mean time and the
// ratio.  The cycle log is off, as the daemon keeps it, unless `log`.
void run(benchmark::State& state, bool write, bool dma, bool log = false) {
    Bench& b = bench();
    b.chassis.bus().set_log_enabled(log);
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::byte> data(n, std::byte{0x5A}), from(n, std::byte{0x3C}), to(n);
    using clock = std::chrono::steady_clock;
    clock::duration moving{}, copying{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        if (!b.move(data, write, dma)) {
            state.SkipWithError("transfer failed");
            break;
        }
        const auto t1 = clock::now();
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        moving += t1 - t0;
        copying += t2 - t1;
        benchmark::DoNotOptimize(data.data());
    }
    b.chassis.bus().set_log_enabled(true);
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double m = std::chrono::duration<double, std::micro>(moving).count() / iterations;
    const double c = std::chrono::duration<double, std::micro>(copying).count() / iterations;
    state.counters["transfer_us"] = m;
    state.counters["memcpy_us"] = c;
    state.counters["ratio"] = c > 0 ? m / c : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ReadD32(benchmark::State& s) { run(s, false, false); }
void BM_WriteD32(benchmark::State& s) { run(s, true, false); }
void BM_ReadDma(benchmark::State& s) { run(s, false, true); }
void BM_WriteDma(benchmark::State& s) { run(s, true, true); }
// With the cycle log on every cycle is recorded one by one.
void BM_ReadD32Logged(benchmark::State& s) { run(s, false, false, true); }

// The back-end's first open and last close in turns: the status poll
// started and stopped, the chip's images and settings reset to the
// driver's defaults (the cost an open and close of the only open file adds).
void BM_FirstOpenLastClose(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        if (Vendor_First_Open(b.ctx) != platform::STATUS_SUCCESS) {
            state.SkipWithError("first open failed");
            break;
        }
        Vendor_Last_Close(b.ctx);
    }
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::byte> from(static_cast<std::size_t>(state.range(0)), std::byte{0x5A}), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        // Makes the copied bytes count as observed, so the compiler can't drop the repeated
        // memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_ReadD32)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_WriteD32)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ReadDma)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_WriteDma)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ReadD32Logged)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_FirstOpenLastClose);
BENCHMARK(BM_Memcpy)->Arg(4)->Arg(4096)->Arg(1 << 20);

}  // namespace
}  // namespace tarnwick::backends::universe

BENCHMARK_MAIN();

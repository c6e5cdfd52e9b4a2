// Master transfers and mapped access through the Bit3 back-end on the BIT3
// chassis, beside the same through the bridge back-end on the built-in
// board (XVME655) and memcpy of the same bytes: binary file I/O at D32 by
// programmed I/O (4 B, 4 KB, 1 MB), D32 reads through a mapped window's
// kernel view, and a copy out of the memory a user-mode opener maps.

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_models.h"
#include "driver/config/parameters.h"
#include "driver/grammar/request.h"
#include "driver/logging/error_reporter.h"
#include "platform/hal/hal.h"
#include "platform/hal/io_access.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"
#include "sim/bit3/chassis.h"
#include "sim/universe/chassis.h"

namespace tarnwick::backends {
namespace {

constexpr std::uint64_t kVme = 0x100000;  // a 4 MB A32 memory board on both chassis
constexpr std::uint64_t kMapped = 1 << 20;
const std::string kMemory = "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x100000\nsize = 4M\n\n";

grammar::MasterPart range(std::uint64_t length) {
    grammar::MasterPart m;
    m.space = grammar::VmeSpace::a32;
    m.start = kVme;
    m.length = length;
    m.end = kVme + length - 1;
    m.width = grammar::TransferWidth::d32;
    m.byte_swap = false;
    return m;
}

// One CPU model row brought up by its back-end on its chassis, with a
// mapped request over the first megabyte of the memory board.
struct Row {
    using Build = std::function<std::unique_ptr<sim::Machine>(platform::Clock&)>;
    Row(std::string_view model, const Build& build)
        : kernel(options()), machine(build(kernel.clock())), map(kernel.registry()), claims(kernel.registry()) {
        map.publish_machine(*machine);
        hal = std::make_unique<hal::Hal>(*machine, kernel.interrupts(), &map);
        ctx.reporter = &reporter;
        ctx.row = find_cpu_model(model);
        ctx.kernel = &kernel;
        ctx.hal = hal.get();
        ctx.claims = &claims;
        ctx.parameters = &parameters;
        args.registry_path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Tarnwick";
        if (ctx.row->ops->Vendor_Init(ctx, args) != platform::STATUS_SUCCESS)
            throw std::runtime_error("bring-up failed");
        kernel.advance_and_run(20'000'000);  // bring-up's timers
        mapped.kind = grammar::RequestKind::mapped;
        mapped.part = range(kMapped);
        if (!ctx.ops().Vendor_Open_Master(ctx, mapped)) throw std::runtime_error("no mapped window");
    }
    ~Row() {
        ctx.ops().Vendor_Close_Master(ctx, mapped);
        ctx.ops().Vendor_Shutdown(ctx);
    }
    static platform::KernelOptions options() {
        platform::KernelOptions o;
        o.clock = std::make_shared<platform::VirtualClock>();
        o.dpc_mode = platform::DpcQueue::Mode::Manual;
        return o;
    }
    bool move(std::vector<std::byte>& data, bool write) {
        const TransferResult r = ctx.ops().Vendor_Transfer(ctx, VmeTransfer{write, 0, data}, range(data.size()), 0);
        return r.status == 0 && r.bytes_done == data.size();
    }
    const grammar::MappedWindow& window() const { return mapped.master()->window; }

    platform::Kernel kernel;
    std::unique_ptr<sim::Machine> machine;
    hal::ResourceMap map;
    ResourceClaims claims;
    std::unique_ptr<hal::Hal> hal;
    driver::ErrorReporter reporter;
    driver::Parameters parameters;
    VendorContext ctx;
    VendorInitArgs args;
    grammar::Request mapped;
};

Row& bit3() {
    static Row r("BIT3", [](platform::Clock& clock) {
        sim::bit3::ChassisOptions o;
        o.extra = kMemory;
        return std::move(sim::bit3::build_chassis(clock, o).machine);
    });
    return r;
}

Row& universe() {
    static Row r("XVME655", [](platform::Clock& clock) {
        return std::move(sim::universe::build_chassis_for_row("XVME655", clock, {.extra = kMemory}).machine);
    });
    return r;
}

void transfer(benchmark::State& state, Row& row, bool write) {
    std::vector<std::byte> data(static_cast<std::size_t>(state.range(0)), std::byte{0x5A});
    for (auto _ : state) {
        if (!row.move(data, write)) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// D32 reads of the whole mapped megabyte through the kernel view.
void kernel_view(benchmark::State& state, Row& row) {
    const hal::IoAddress base = row.window().system_view->base();
    std::uint32_t sum = 0;
    for (auto _ : state) {
        for (std::uint64_t at = 0; at < kMapped; at += 4) sum += hal::read_register_ulong(base + at);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kMapped));
}

// What a user-mode opener maps: the memory behind the window, copied out.
void user_view(benchmark::State& state, Row& row) {
    auto view = row.machine->memory().direct_view(row.window().physical, kMapped);
    if (!view) {
        state.SkipWithError("no direct view");
        return;
    }
    std::vector<std::byte> out(kMapped);
    for (auto _ : state) {
        std::memcpy(out.data(), view->bytes.data(), kMapped);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kMapped));
}

void BM_Bit3ReadD32(benchmark::State& s) { transfer(s, bit3(), false); }
void BM_Bit3WriteD32(benchmark::State& s) { transfer(s, bit3(), true); }
void BM_UniverseReadD32(benchmark::State& s) { transfer(s, universe(), false); }
void BM_UniverseWriteD32(benchmark::State& s) { transfer(s, universe(), true); }
void BM_Bit3MappedKernelView(benchmark::State& s) { kernel_view(s, bit3()); }
void BM_UniverseMappedKernelView(benchmark::State& s) { kernel_view(s, universe()); }
void BM_Bit3MappedUserView(benchmark::State& s) { user_view(s, bit3()); }
void BM_UniverseMappedUserView(benchmark::State& s) { user_view(s, universe()); }

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::byte> from(static_cast<std::size_t>(state.range(0)), std::byte{0x5A}), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Bit3ReadD32)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Bit3WriteD32)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_UniverseReadD32)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_UniverseWriteD32)->Arg(4)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Bit3MappedKernelView);
BENCHMARK(BM_UniverseMappedKernelView);
BENCHMARK(BM_Bit3MappedUserView);
BENCHMARK(BM_UniverseMappedUserView);
BENCHMARK(BM_Memcpy)->Arg(4)->Arg(4096)->Arg(1 << 20);

}  // namespace
}  // namespace tarnwick::backends

BENCHMARK_MAIN();

// What the interrupt side costs: the routine's pass that finds nothing (the
// last call of every interrupt), one VME level from request to its vector,
// and raising a generated interrupt that another board acknowledges.

#include <benchmark/benchmark.h>

#include "driver/backends/universe/tests/fixture.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::universe::testing {
namespace {

void BM_IsrNothingPending(benchmark::State& state) {
    Board b("XVME655");
    if (b.init() != platform::STATUS_SUCCESS) {
        state.SkipWithError("bring-up failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Vendor_Isr(b.ctx));
}
BENCHMARK(BM_IsrNothingPending);

void BM_VmeLevelToVector(benchmark::State& state) {
    Board b("XVME655");
    if (b.init() != platform::STATUS_SUCCESS) {
        state.SkipWithError("bring-up failed");
        return;
    }
    sim::vme::Interrupter io(b.bus(), sim::vme::InterrupterOptions{"io board", 5});
    Vendor_Enable_Source(b.ctx, 2, {}, 0);
    for (auto _ : state) {
        io.request(2, 5);
        if (Vendor_Isr(b.ctx) != 2) {
            state.SkipWithError("level not reported");
            return;
        }
        benchmark::DoNotOptimize(Vendor_Get_Vector(b.ctx, 2, nullptr));
        benchmark::DoNotOptimize(Vendor_Isr(b.ctx));
    }
}
BENCHMARK(BM_VmeLevelToVector);

void BM_GenerateAndAcknowledge(benchmark::State& state) {
    Board b("XVME655");
    if (b.init() != platform::STATUS_SUCCESS) {
        state.SkipWithError("bring-up failed");
        return;
    }
    sim::vme::RemoteMaster handler(b.bus(), "handler");
    for (auto _ : state) {
        std::uint32_t vector = 0x42;
        Vendor_Control(b.ctx, VC_GEN_RAISE, 3, &vector);
        if (!handler.acknowledge(3, sim::vme::Width::D8).ok()) {
            state.SkipWithError("not acknowledged");
            return;
        }
    }
}
BENCHMARK(BM_GenerateAndAcknowledge);

}  // namespace
}  // namespace tarnwick::backends::universe::testing

BENCHMARK_MAIN();

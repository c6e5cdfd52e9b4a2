// What the bridge's slave windows cost: an open whose offer programs an
// image and the close that releases it, an offer that shares an image, a
// remote master's cycle through a window, and a master file transfer with
// and without a slave window in use (which makes it hold the bus).

#include <benchmark/benchmark.h>

#include <string>

#include "driver/backends/universe/tests/slave_rig.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::backends::universe::testing {
namespace {

using namespace platform;
using File = std::shared_ptr<FileObject>;

void BM_OfferAndRelease(benchmark::State& state) {
    SlaveBridgeRig rig("XVME655");
    for (auto _ : state) {
        File f;
        if (rig.open("\\S\\sEa(#1000)z(20000000)", f) != STATUS_SUCCESS) {
            state.SkipWithError("open failed");
            return;
        }
        rig.system().close(f);
    }
}
BENCHMARK(BM_OfferAndRelease);

void BM_SharedOfferAndRelease(benchmark::State& state) {
    SlaveBridgeRig rig("XVME655");
    File low;
    if (rig.open("\\S\\sEa(C000000#10000)z(20000000)", low) != STATUS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        File f;
        if (rig.open("\\S\\sEa(C010000#10000)z(20010000)", f) != STATUS_SUCCESS) {
            state.SkipWithError("open failed");
            return;
        }
        rig.system().close(f);
    }
    rig.system().close(low);
}
BENCHMARK(BM_SharedOfferAndRelease);

void BM_RemoteWriteThroughWindow(benchmark::State& state) {
    SlaveBridgeRig rig("XVME655");
    File f;
    if (rig.open("\\S\\sEa(#1000)z(20000000)", f) != STATUS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(rig.remote_write(sim::vme::am::kA32NonPrivData, 0x20000010, "abcd"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4));
    rig.system().close(f);
}
BENCHMARK(BM_RemoteWriteThroughWindow);

void BM_MasterReadBesideSlaveWindow(benchmark::State& state) {
    SlaveBridgeRig rig("XVME655");
    File s, m;
    if (state.range(0) && rig.open("\\S\\sEa(#1000)z(20000000)", s) != STATUS_SUCCESS) {
        state.SkipWithError("slave open failed");
        return;
    }
    if (rig.open("\\M\\sEa(a000#100)t(4)f(B)", m) != STATUS_SUCCESS) {
        state.SkipWithError("master open failed");
        return;
    }
    std::string got;
    for (auto _ : state) {
        rig.system().read(m, 256, 0, got);
        benchmark::DoNotOptimize(got.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 256));
    rig.system().close(m);
    if (s) rig.system().close(s);
}
BENCHMARK(BM_MasterReadBesideSlaveWindow)->Arg(0)->Arg(1);

}  // namespace
}  // namespace tarnwick::backends::universe::testing
BENCHMARK_MAIN();

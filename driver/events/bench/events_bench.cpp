// What events cost: the dispatch of one source to its handlers (the part of
// the interrupt routine the registry owns), and one occurrence from the
// interrupt line to a completed read of an event file.

#include <benchmark/benchmark.h>

#include <vector>

#include "driver/events/events.h"
#include "driver/events/kernel_clients.h"
#include "driver/events/tests/event_row.h"

namespace tarnwick::events::testing {
namespace {

using namespace platform;

void count_call(std::uint32_t, std::uint8_t, void* context) { ++*static_cast<std::uint64_t*>(context); }

void BM_DispatchOneSource(benchmark::State& state) {
    auto sys = make_event_system();
    auto events = install(sys->dispatch, sys->driver);
    KernelClientHandlers client(events->registry());
    std::uint64_t calls = 0;
    for (int i = 0; i < state.range(0); ++i) {
        KernelIntHandler h;
        h.vme_level = 3;
        h.signature = kKernelInterruptSignature;
        h.low_iack = 0;
        h.high_iack = 255;
        h.context = &calls;
        h.kernel_isr_handler = count_call;
        client.add(h);
    }
    for (auto _ : state) {
        // As the interrupt routine does: under the interrupt lock.
        sys->driver.synchronised([&] { benchmark::DoNotOptimize(events->registry().dispatch(3)); });
    }
    state.counters["calls_per_dispatch"] =
        static_cast<double>(calls) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_DispatchOneSource)->Arg(1)->Arg(16);

void BM_OccurrenceToCompletedRead(benchmark::State& state) {
    auto sys = make_event_system();
    auto events = install(sys->dispatch, sys->driver);
    std::shared_ptr<FileObject> file;
    if (sys->open_main("\\H\\I(2)", file) != STATUS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        auto read = send_io(*sys, file, MajorFunction::Read, std::vector<std::byte>(20));
        raise(*sys, {2, 1, false});
        sys->kernel.dpcs().drain();
        if (!read->completed()) {
            state.SkipWithError("read did not complete");
            break;
        }
    }
    sys->close(file);
}
BENCHMARK(BM_OccurrenceToCompletedRead);

}  // namespace
}  // namespace tarnwick::events::testing

BENCHMARK_MAIN();

// Costs of the kernel services on the driver's hot paths: the synchronised
// call, a request round trip through a dispatch routine, DPC queueing,
// dispatcher signalling and registry reads.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>

#include "platform/device.h"
#include "platform/event.h"
#include "platform/interrupt.h"
#include "platform/kernel.h"
#include "platform/registry.h"

namespace tarnwick::platform {
namespace {

void BM_SynchronizedCall(benchmark::State& state) {
    SynchronizedCall sync;
    int n = 0;
    for (auto _ : state) sync([&] { ++n; });
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SynchronizedCall);

void BM_SynchronizedCallNested(benchmark::State& state) {
    SynchronizedCall sync;
    int n = 0;
    sync([&] {
        for (auto _ : state) sync([&] { ++n; });
    });
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SynchronizedCallNested);

void BM_RequestRoundTrip(benchmark::State& state) {
    Kernel kernel{KernelOptions{.clock = std::make_shared<VirtualClock>(), .dpc_mode = DpcQueue::Mode::Manual}};
    DriverObject* driver = nullptr;
    kernel.io().load_driver(
        "B", "", [](DriverObject&, std::string_view) { return STATUS_SUCCESS; }, driver);
    DeviceObject* device = nullptr;
    kernel.io().create_device(*driver, "\\Device\\B", FILE_DEVICE_UNKNOWN, 0, false, device);
    driver->dispatch(MajorFunction::Read) = [](DeviceObject&, Irp& irp) {
        irp.complete(STATUS_SUCCESS, irp.current_location().read_write.length);
        return STATUS_SUCCESS;
    };
    auto file = FileObject::create();
    std::uint64_t total = 0;
    for (auto _ : state) {
        auto irp = Irp::create(device->stack_size());
        auto& loc = irp->next_location();
        loc.major_function = MajorFunction::Read;
        loc.read_write.length = 64;
        loc.file_object = file;
        irp->set_completion_callback([&](Irp& done) { total += done.io_status.information; });
        kernel.io().call_driver(*device, *irp);
    }
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_RequestRoundTrip);

void BM_DpcQueueAndDrain(benchmark::State& state) {
    DpcQueue queue(DpcQueue::Mode::Manual);
    int n = 0;
    Dpc dpc(queue, [&](Dpc&, void*, void*, void*) { ++n; });
    for (auto _ : state) {
        dpc.queue();
        queue.drain();
    }
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_DpcQueueAndDrain);

void BM_EventSetAndPoll(benchmark::State& state) {
    VirtualClock clock;
    Dispatcher dispatcher(clock);
    Event event(dispatcher, EventType::Synchronization);
    for (auto _ : state) {
        event.set();
        benchmark::DoNotOptimize(event.wait(Timeout::relative(0)));
    }
}
BENCHMARK(BM_EventSetAndPoll);

void BM_RegistryReadFromFile(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() / ("tw-bench-" + std::to_string(::getpid()) + ".reg");
    {
        Registry writer(file);
        for (int i = 0; i < 50; ++i)
            writer.set_value("HKLM\\S\\Tarnwick\\Parameters", "V" + std::to_string(i),
                             RegValue::dword(static_cast<std::uint32_t>(i)));
    }
    Registry reader(file);
    for (auto _ : state) benchmark::DoNotOptimize(reader.get_dword("HKLM\\S\\Tarnwick\\Parameters", "V25"));
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + ".lock");
}
BENCHMARK(BM_RegistryReadFromFile);

}  // namespace
}  // namespace tarnwick::platform

BENCHMARK_MAIN();

// A VME interrupt on the built-in chassis' backplane to what it reaches,
// in tarnwickd's host on the real clock (manual time, microseconds):
//
//   InterruptToEventRead   the interrupter's request to the completion of an
//                          event file's pending read (the event core alone)
//   InterruptToHandler     the request to the first statement of a Kernel C
//                          handler function run by Background_Processing
//                          (the statement takes the performance counter)
//
// Both run in-process as kernel-mode requests, without the FUSE mounts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "daemon/host.h"
#include "sim/chassis/chassis_control.h"
#include "sim/machine.h"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

constexpr int kLevel = 3;

constexpr const char* kHandler =
    "#include <vmeints.h>\n#include <stdio.h>\n"
    "struct async_event_spec s;\n"
    "void h(struct async_event_spec *sp, int *flag) {\n"
    "  __int64 at = QueryTickCount();\n"
    "  printf(\"%I64d\\n\", at); fflush(stdout);\n"
    "}\n"
    "int main() { int flag = 1;\n"
    "  s.interrupt_event = 3; s.event_limit_2 = 255; s.handler = h;\n"
    "  Connect_Async_Event(&s);\n"
    "  printf(\"ready\\n\"); fflush(stdout);\n"
    "  Background_Processing(&flag, 0); return 0; }\n";

struct World {
    fs::path dir;
    std::unique_ptr<daemon::Host> host;
    std::unique_ptr<sim::chassis::ChassisControl> chassis;
    World() {
        dir = fs::temp_directory_path() / ("tw_interrupt_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        daemon::Options options;
        options.state_dir = dir / "state";
        options.vdrive = dir / "V";
        host = std::make_unique<daemon::Host>(options);
        std::string error;
        if (!host->start(error)) throw std::runtime_error(error);
        chassis = std::make_unique<sim::chassis::ChassisControl>(dynamic_cast<sim::Machine&>(host->machine()));
    }
    ~World() {
        chassis.reset();
        host->stop();
        host.reset();
        fs::remove_all(dir);
    }
    std::shared_ptr<platform::FileObject> open(const std::string& name) {
        platform::IoManager::OpenOptions o;
        o.mode = platform::ProcessorMode::Kernel;
        std::shared_ptr<platform::FileObject> f;
        if (host->kernel().io().open_file(std::string("\\DosDevices\\TARNWICK") + name, o, f) !=
            platform::STATUS_SUCCESS)
            throw std::runtime_error("cannot open " + name);
        return f;
    }
    std::string read(const std::shared_ptr<platform::FileObject>& f, std::size_t n) {
        std::string buf(n, '\0');
        std::uint64_t got = 0;
        host->kernel().io().read_file(f, std::as_writable_bytes(std::span(buf)), std::nullopt, got);
        buf.resize(got);
        return buf;
    }
    void raise(std::uint32_t vector) { chassis->interrupter(kLevel).raise(kLevel, vector); }
};

World& world() {
    static World w;
    return w;
}

void BM_InterruptToEventRead(benchmark::State& state) {
    World& w = world();
    auto file = w.open("\\H\\I(3)L(0)H(255)");
    for (auto _ : state) {
        std::chrono::steady_clock::time_point done;
        std::thread reader([&] {
            w.read(file, 20);
            done = std::chrono::steady_clock::now();
        });
        while (w.host->events()->files().pending_reads() == 0) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        w.raise(1);
        reader.join();
        state.SetIterationTime(std::chrono::duration<double>(done - start).count());
    }
    w.host->kernel().io().close_file(file);
}
BENCHMARK(BM_InterruptToEventRead)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_InterruptToHandler(benchmark::State& state) {
    World& w = world();
    auto file = w.open("\\I\\C");
    std::uint64_t moved = 0;
    const std::string text = std::string(kHandler) + "\x1a";
    w.host->kernel().io().write_file(file, std::as_bytes(std::span(text)), 0, moved);
    std::string ready;
    while (ready.find('\n') == std::string::npos) ready += w.read(file, 1);
    // The program waits in Background_Processing before the first
    // interrupt: one that comes earlier would run no handler.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto _ : state) {
        const std::int64_t start = w.host->kernel().clock().interrupt_time();
        w.raise(2);
        // Byte by byte: a read that finds less than it asks for in the
        // output ring waits for more.
        std::string line;
        while (line.find('\n') == std::string::npos) line += w.read(file, 1);
        const std::int64_t at = std::stoll(line);
        state.SetIterationTime(static_cast<double>(at - start) / 1e7);
    }
    w.host->kernel().io().close_file(file);
}
BENCHMARK(BM_InterruptToHandler)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

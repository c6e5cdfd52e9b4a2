// The library's costs through tarnwickd's host on the built-in chassis: a
// mapped read through the driver (one block move) beside a load through the
// mapped pointer and a load of plain memory, and a call while the bus is
// held (two service program round trips).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "daemon/host.h"
#include "library/include/tarnwick.h"
#include "library/src/chassis.h"
#include "platform/registry.h"

namespace {

using namespace tarnwick;

// One daemon for the whole run, its V drive the library's local root.
class Daemon {
public:
    Daemon() {
        char dir[] = "/tmp/tw-library-bench-XXXXXX";
        if (!::mkdtemp(dir)) std::abort();
        dir_ = dir;
        daemon::Options o;
        o.state_dir = dir_;
        o.vdrive = dir_ / "V";
        o.map_socket = dir_ / "map.sock";
        host_ = std::make_unique<daemon::Host>(o);
        std::string error;
        if (!host_->start(error)) {
            std::fprintf(stderr, "the daemon did not start: %s\n", error.c_str());
            std::abort();
        }
        ::setenv(TARNWICK_MAP_SOCKET_ENV, o.map_socket->c_str(), 1);
        ::setenv(TARNWICK_VDRIVE_ENV, o.vdrive.c_str(), 1);
        ::setenv(TARNWICK_REGISTRY_ENV, (dir_ / "none.reg").c_str(), 1);
    }
    ~Daemon() {
        library::end_every_chassis();
        host_->stop();
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<daemon::Host> host_;
};

Daemon& daemon_running() {
    static Daemon d;
    return d;
}

struct Window {
    int handle = -1;
    volatile std::uint32_t* words = nullptr;
    Window() {
        daemon_running();
        words = static_cast<volatile std::uint32_t*>(Map_VME_Range_by_Name("V:\\V\\sEa(a000#100)t(4)", &handle));
    }
    ~Window() { tarnwick_close_range(handle); }
};

void BM_MappedD32Read1(benchmark::State& state) {
    Window w;
    if (!w.words) return state.SkipWithError("no window");
    for (auto _ : state) benchmark::DoNotOptimize(Mapped_D32_Read_1(w.handle, 0x10));
}
BENCHMARK(BM_MappedD32Read1)->UseRealTime();

void BM_PointerRead(benchmark::State& state) {
    Window w;
    if (!w.words) return state.SkipWithError("no window");
    for (auto _ : state) benchmark::DoNotOptimize(w.words[4]);
}
BENCHMARK(BM_PointerRead);

void BM_PlainMemoryRead(benchmark::State& state) {
    static volatile std::uint32_t plain[64];
    for (auto _ : state) benchmark::DoNotOptimize(plain[4]);
}
BENCHMARK(BM_PlainMemoryRead);

// One command to the chassis' service program and its answer, whichever
// way the chassis answers it.
void BM_ServiceRoundTrip(benchmark::State& state) {
    daemon_running();
    if (!set_vme_chassis(nullptr)) return state.SkipWithError("the chassis' service program did not start");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Query_VME_Bus_Errors());
        if (errno != 0 && errno != ENOSYS) return state.SkipWithError("the service program stopped answering");
    }
}
BENCHMARK(BM_ServiceRoundTrip)->UseRealTime();

std::uint32_t load(std::uintptr_t address, std::uintptr_t) {
    return *reinterpret_cast<volatile std::uint32_t*>(address);
}

void BM_LockThenCall(benchmark::State& state) {
    Window w;
    if (!set_vme_chassis(nullptr)) return state.SkipWithError("the chassis' service program did not start");
    for (auto _ : state) {
        benchmark::DoNotOptimize(D32_Lock_VME_Bus_Then_Call(&load, reinterpret_cast<std::uintptr_t>(w.words), 0));
        if (errno != 0) return state.SkipWithError("the bus could not be held");
    }
}
BENCHMARK(BM_LockThenCall)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

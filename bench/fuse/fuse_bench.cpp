// Reads through the V drive mount next to the same reads on an empty FUSE
// file system: what the front end (and the driver's request path) adds to a
// FUSE round trip.
//
//   Read4/Empty, Read1M/Empty        the empty file system
//   Read4/Resource, Read1M/Resource  a resource file on the V drive whose
//                                    reads the driver completes at once
//   Read4/AboutFile                  the about file, through the driver's
//                                    filter to the V drive's file system

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/fuse/empty_fs.h"
#include "daemon/host.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::platform;

constexpr std::size_t kSmall = 4;
constexpr std::size_t kLarge = std::size_t{1} << 20;

// The driver's part kept to a minimum: a read of a resource completes at
// once with the length asked for (the bytes are whatever the buffer holds).
// Opens and closes go to the driver's own routine after the V drive entry.
class ImmediateReads {
public:
    NTSTATUS operator()(driver::Driver& drv, vdrive::VDrive& drive, DeviceObject& device, Irp& irp) {
        IoStackLocation& location = irp.current_location();
        const auto& file = location.file_object;
        const bool resource = &device == drv.filter_device() && file && file->file_name.rfind("\\M\\", 0) == 0;
        if (resource && location.major_function == MajorFunction::Read) {
            irp.complete(STATUS_SUCCESS, location.read_write.length);
            return STATUS_SUCCESS;
        }
        if (resource && location.major_function == MajorFunction::Create)
            entry_ = drive.create_entry(file->file_name, kLarge, 1);
        if (resource && location.major_function == MajorFunction::Close && entry_) drive.release_entry(entry_);
        return drv.dispatch_default(device, irp);
    }

private:
    vdrive::VDrive::Entry* entry_ = nullptr;
};

struct World {
    std::filesystem::path dir;
    bench::EmptyFs empty;
    std::unique_ptr<daemon::Host> host;
    int empty_fd = -1, resource_fd = -1, about_fd = -1;

    World() {
        dir = std::filesystem::temp_directory_path() / ("tw_fuse_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string error;
        if (!empty.start(dir / "empty", error)) throw std::runtime_error(error);
        daemon::Options options;
        options.state_dir = dir / "state";
        options.model = "GENERIC";
        options.vdrive = dir / "V";
        host = std::make_unique<daemon::Host>(options);
        auto reads = std::make_shared<ImmediateReads>();
        daemon::Host* h = host.get();
        host->set_dispatcher([reads, h](DeviceObject& device, Irp& irp) {
            return (*reads)(h->driver(), h->volume().drive(), device, irp);
        });
        if (!host->start(error)) throw std::runtime_error(error);
        empty_fd = ::open((dir / "empty" / "data").c_str(), O_RDONLY);
        resource_fd = ::open((dir / "V" / "M" / "sEa(0#100000)t(2A)f(B)").c_str(), O_RDONLY);
        about_fd = ::open((dir / "V" / "ABOUTQ7.TXT").c_str(), O_RDONLY);
        if (empty_fd < 0 || resource_fd < 0 || about_fd < 0) throw std::runtime_error("open failed");
    }
    ~World() {
        ::close(empty_fd);
        ::close(resource_fd);
        ::close(about_fd);
        host.reset();
        empty.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

World& world() {
    static World w;
    return w;
}

void read_loop(benchmark::State& state, int fd, std::size_t size) {
    std::vector<char> buffer(size);
    for (auto _ : state) {
        const ssize_t n = ::pread(fd, buffer.data(), size, 0);
        if (n != static_cast<ssize_t>(size)) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The two file systems read in turns, so both see the same machine load; the
// counters give each one's mean time per read and their ratio.
void interleaved(benchmark::State& state, std::size_t size) {
    std::vector<char> buffer(size);
    using clock = std::chrono::steady_clock;
    clock::duration empty{}, resource{};
    std::int64_t reads = 0;
    for (auto _ : state) {
        // The order alternates: the first read of a pair pays more (the
        // reading thread has just woken from the other file system's reply).
        const std::pair<int, clock::duration*> a{world().empty_fd, &empty}, b{world().resource_fd, &resource};
        const bool empty_first = reads % 2 == 0;
        for (auto [fd, total] : {empty_first ? a : b, empty_first ? b : a}) {
            const auto t0 = clock::now();
            const ssize_t n = ::pread(fd, buffer.data(), size, 0);
            *total += clock::now() - t0;
            if (n != static_cast<ssize_t>(size)) {
                state.SkipWithError("short read");
                return;
            }
        }
        ++reads;
    }
    const double e = std::chrono::duration<double, std::micro>(empty).count() / static_cast<double>(reads);
    const double r = std::chrono::duration<double, std::micro>(resource).count() / static_cast<double>(reads);
    state.counters["empty_us"] = e;
    state.counters["vdrive_us"] = r;
    state.counters["ratio"] = r / e;
}

void BM_Interleaved4(benchmark::State& s) { interleaved(s, kSmall); }
void BM_Interleaved1M(benchmark::State& s) { interleaved(s, kLarge); }
BENCHMARK(BM_Interleaved4)->UseRealTime();
BENCHMARK(BM_Interleaved1M)->UseRealTime();

void BM_Read4_Empty(benchmark::State& s) { read_loop(s, world().empty_fd, kSmall); }
void BM_Read4_Resource(benchmark::State& s) { read_loop(s, world().resource_fd, kSmall); }
void BM_Read4_AboutFile(benchmark::State& s) { read_loop(s, world().about_fd, kSmall); }
void BM_Read1M_Empty(benchmark::State& s) { read_loop(s, world().empty_fd, kLarge); }
void BM_Read1M_Resource(benchmark::State& s) { read_loop(s, world().resource_fd, kLarge); }

BENCHMARK(BM_Read4_Empty)->UseRealTime();
BENCHMARK(BM_Read4_Resource)->UseRealTime();
BENCHMARK(BM_Read4_AboutFile)->UseRealTime();
BENCHMARK(BM_Read1M_Empty)->UseRealTime();
BENCHMARK(BM_Read1M_Resource)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

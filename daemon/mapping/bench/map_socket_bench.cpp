// What mapping a window costs a program: the record read, the socket round
// trip with the descriptor, the mmap and the unmap.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "daemon/mapping/map_server.h"
#include "library/include/tarnwick.h"
#include "protocol/map_socket.h"
#include "sim/memory/shared_memory.h"

namespace {

using namespace tarnwick;

void BM_MapAndUnmap(benchmark::State& state) {
    char dir[] = "/tmp/tw-mapbench-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("mkdtemp");
        return;
    }
    const std::filesystem::path path = std::filesystem::path(dir) / "map.sock";
    const std::size_t length = static_cast<std::size_t>(state.range(0));

    mapped::CallerMappings mappings;
    sim::SharedMemory memory("window", length);
    auto pages = memory.share(0, length, false);
    if (!pages) {
        state.SkipWithError("no pages to share");
        return;
    }
    const std::uint64_t token = mappings.grant({std::move(*pages), 0, length, false, {::getuid(), ::getpid()}});
    platform::UniqueFd record{::memfd_create("record", MFD_CLOEXEC)};
    std::array<std::byte, 32> bytes{};
    mapwire::encode(mapwire::MapRecord{0, 0, 4, 0, token}, bytes);
    if (::pwrite(record.get(), bytes.data(), bytes.size(), 0) != 32) state.SkipWithError("pwrite");

    daemon::MapServer server(mappings);
    std::string error;
    if (!server.start({path, 0600, std::nullopt}, error)) state.SkipWithError(error.c_str());
    for (auto _ : state) {
        tarnwick_mapping m{};
        if (tarnwick_map_file_at(record.get(), path.c_str(), &m) != 0) {
            state.SkipWithError("map failed");
            break;
        }
        benchmark::DoNotOptimize(static_cast<volatile unsigned char*>(m.address)[0]);
        tarnwick_unmap(&m);
    }
    server.stop();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MapAndUnmap)->Arg(64 << 10)->Arg(16 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

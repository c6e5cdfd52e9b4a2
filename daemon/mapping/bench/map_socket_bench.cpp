// What mapping a window costs a program (the record read, the socket round
// trip with the page descriptors, the mmaps and the unmap), and what using
// the mapped pages costs beside plain memory.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
    // The first claim, outside the timing, gives the pages files of their own.
    const std::uint64_t token = mappings.grant({&memory, 0, {}, 0, length, false, {::getuid(), ::getpid()}});
    if (!mappings.claim(token, ::getuid(), ::getpid()) ||
        mappings.claim(token, ::getuid(), ::getpid())->pages.empty()) {
        state.SkipWithError("no pages to share");
        return;
    }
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

// Copying 1 MB into and out of a grant's pages as the library maps them
// (argument 2), beside the same copies with plain memory (0) and with one
// shared-memory file mapped whole (1).
void BM_CopyThroughGrant(benchmark::State& state) {
    constexpr std::size_t kLength = 1 << 20;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    sim::SharedMemory memory("window", kLength);
    std::vector<std::byte> buffer(kLength, std::byte{1});
    std::vector<std::byte> plain(kLength);
    std::byte* target = plain.data();
    void* view = nullptr;
    if (state.range(0) == 1) {
        // The bytes of a file that is not handed out stay in one file.
        view = memory.data();
        target = memory.data();
    } else if (state.range(0) == 2) {
        auto pages = memory.share(0, kLength, false);
        view = ::mmap(nullptr, kLength, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (!pages || view == MAP_FAILED) {
            state.SkipWithError("no grant");
            return;
        }
        for (std::size_t i = 0; i < pages->size(); ++i)
            ::mmap(static_cast<std::byte*>(view) + i * page, page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                   (*pages)[i].get(), 0);
        target = static_cast<std::byte*>(view);
    }
    for (auto _ : state) {
        std::memcpy(target, buffer.data(), kLength);
        benchmark::ClobberMemory();
        std::memcpy(buffer.data(), target, kLength);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kLength);
    if (state.range(0) == 2) ::munmap(view, kLength);
}
BENCHMARK(BM_CopyThroughGrant)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();

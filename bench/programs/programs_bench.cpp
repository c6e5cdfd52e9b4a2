// Kernel C programs through the V drive mount next to the same programs run
// by kcrun with its console on pipes:
//
//   FirstOutput/Mount, FirstOutput/Kcrun   from the program text to its first
//                                          output byte (the mount: the text and
//                                          Ctrl-Z written to an open I/C; kcrun:
//                                          the process started on the text)
//   Output/Mount, Output/Kcrun             1 MB of output read in 64 KB reads
//   Echo/Mount, Echo/Kcrun                 1000 lines of 100 bytes written and
//                                          read back, one line at a time

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/host.h"

extern char** environ;

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

constexpr const char* kFirstOutput = "#include <stdio.h>\nint main() { putchar('x'); fflush(stdout); return 0; }";
constexpr std::size_t kOutputBytes = std::size_t{1} << 20;
constexpr const char* kOutput =
    "int main() { char b[4097]; int i; memset(b, 'o', 4096); b[4096] = 0;\n"
    "  for (i = 0; i < 256; i++) puts(b); return 0; }";
constexpr int kLines = 1000;
constexpr const char* kEcho =
    "#include <stdio.h>\nint main() { char s[200]; while (gets(s)) { puts(s); putchar(10); fflush(stdout); } return 0; "
    "}";

struct World {
    fs::path dir;
    std::unique_ptr<daemon::Host> host;
    World() {
        dir = fs::temp_directory_path() / ("tw_programs_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        for (auto [name, text] : {std::pair{"first.c", kFirstOutput}, {"output.c", kOutput}, {"echo.c", kEcho}})
            std::ofstream(dir / name) << text;
        daemon::Options options;
        options.state_dir = dir / "state";
        options.model = "GENERIC";
        options.vdrive = dir / "V";
        host = std::make_unique<daemon::Host>(options);
        std::string error;
        if (!host->start(error)) throw std::runtime_error(error);
    }
    ~World() {
        host.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path program_file() const { return dir / "V" / "I" / "C"; }
};

World& world() {
    static World w;
    return w;
}

bool put(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// Reads exactly n bytes (false at an early end).
bool take(int fd, std::vector<char>& buffer, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buffer.data(), std::min(buffer.size(), n - got));
        if (r <= 0) return false;
        got += std::size_t(r);
    }
    return true;
}

// kcrun on a program file with pipes on its console.
struct Kcrun {
    pid_t pid = -1;
    int in = -1, out = -1;
    explicit Kcrun(const fs::path& program) {
        int to[2], from[2];
        if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from[1], STDOUT_FILENO);
        std::string exe = KCRUN_PATH, path = program.string();
        char* argv[] = {exe.data(), path.data(), nullptr};
        if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(to[0]);
        ::close(from[1]);
        in = to[1];
        out = from[0];
    }
    ~Kcrun() {
        if (in >= 0) ::close(in);
        ::close(out);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

// A program file on the mount with its text submitted.
struct Mounted {
    int fd;
    explicit Mounted(const char* text) : fd(::open(world().program_file().c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd < 0 || !put(fd, text) || !put(fd, "\x1a")) throw std::runtime_error("submit");
    }
    ~Mounted() { ::close(fd); }
};

void BM_FirstOutput_Mount(benchmark::State& state) {
    std::vector<char> byte(1);
    for (auto _ : state) {
        const int fd = ::open(world().program_file().c_str(), O_RDWR | O_CLOEXEC);
        const auto t0 = std::chrono::steady_clock::now();
        if (fd < 0 || !put(fd, kFirstOutput) || !put(fd, "\x1a") || !take(fd, byte, 1)) {
            state.SkipWithError("no output");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        ::close(fd);
    }
}
BENCHMARK(BM_FirstOutput_Mount)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FirstOutput_Kcrun(benchmark::State& state) {
    std::vector<char> byte(1);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Kcrun k(world().dir / "first.c");
        if (!take(k.out, byte, 1)) {
            state.SkipWithError("no output");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_FirstOutput_Kcrun)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Output_Mount(benchmark::State& state) {
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        Mounted m(kOutput);
        if (!take(m.fd, buffer, kOutputBytes)) {
            state.SkipWithError("short output");
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kOutputBytes));
}
BENCHMARK(BM_Output_Mount)->Unit(benchmark::kMillisecond);

void BM_Output_Kcrun(benchmark::State& state) {
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        Kcrun k(world().dir / "output.c");
        if (!take(k.out, buffer, kOutputBytes)) {
            state.SkipWithError("short output");
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kOutputBytes));
}
BENCHMARK(BM_Output_Kcrun)->Unit(benchmark::kMillisecond);

template <class Console>
void echo_lines(benchmark::State& state, int in, int out) {
    const std::string line = std::string(100, 'e') + "\n";
    std::vector<char> buffer(line.size());
    for (int i = 0; i < kLines; ++i) {
        if (!put(in, line) || !take(out, buffer, line.size())) {
            state.SkipWithError("echo lost");
            return;
        }
    }
}

void BM_Echo_Mount(benchmark::State& state) {
    for (auto _ : state) {
        Mounted m(kEcho);
        echo_lines<Mounted>(state, m.fd, m.fd);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kLines * 101 * 2));
}
BENCHMARK(BM_Echo_Mount)->Unit(benchmark::kMillisecond);

void BM_Echo_Kcrun(benchmark::State& state) {
    for (auto _ : state) {
        Kcrun k(world().dir / "echo.c");
        echo_lines<Kcrun>(state, k.in, k.out);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kLines * 101 * 2));
}
BENCHMARK(BM_Echo_Kcrun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

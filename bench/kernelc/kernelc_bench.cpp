// Hot paths of the Kernel C engine, in process: whole benchmark programs
// (interpretation dominates) and the set-up a run pays before main.  A run
// executes on a thread of its own, so the figures are wall-clock times.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/engine.h"

namespace {

using namespace tarnwick::kernelc;

class NullHost final : public Host {
public:
    int console_write(std::span<const std::uint8_t> bytes) override { return int(bytes.size()); }
    int console_getc() override { return -1; }
};

std::string load(const char* name) {
    std::ifstream f(std::string(KC_BENCH_PROGRAMS) + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void run_file(benchmark::State& state, const char* name) {
    std::string text = load(name);
    NullHost host;
    Engine engine(host);
    for (auto _ : state) {
        RunResult r = engine.run(text);
        if (r.error != 0) state.SkipWithError(r.message.c_str());
        benchmark::DoNotOptimize(r.exit_code);
    }
}

void BM_Fib(benchmark::State& s) { run_file(s, "fib.c"); }
void BM_Sieve(benchmark::State& s) { run_file(s, "sieve.c"); }
void BM_NestedLoops(benchmark::State& s) { run_file(s, "loops.c"); }
void BM_FloatLoop(benchmark::State& s) { run_file(s, "float.c"); }
void BM_Strings(benchmark::State& s) { run_file(s, "strings.c"); }
BENCHMARK(BM_Fib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sieve)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NestedLoops)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Strings)->Unit(benchmark::kMillisecond)->UseRealTime();

// Preprocessing, tokenising and binding a program of many functions, with a
// main that returns at once.
void BM_StartUp(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "int f" + std::to_string(i) + "(int a, int b) { int k = a * " + std::to_string(i) +
                "; if (k > b) return k - b; while (k < b) k = k + 2; return k; }\n";
    text += "int main() { return 0; }\n";
    NullHost host;
    Engine engine(host);
    for (auto _ : state) benchmark::DoNotOptimize(engine.run(text).exit_code);
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

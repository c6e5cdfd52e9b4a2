// Preprocessing and tokenising speed of the Kernel C front end over a
// generated program of about 100 KB: macros, comments, strings, numbers.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "front/preprocessor.h"
#include "front/tokeniser.h"

namespace {

using namespace tarnwick::kernelc::front;

std::string program() {
    std::string s =
        "#define SQ(x) ((x)*(x))\n"
        "#define MAX(a,b) ((a) > (b) ? (a) : (b))\n"
        "#define LIMIT 0x100\n";
    // 100 functions (the table holds 200), about 60 KB of text.
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        s += "/* function " + n + " */\n";
        s += "int f" + n + "(int a, int b)\n{\n";
        s += "    int i, total = 0;   // running sum\n";
        for (int k = 0; k < 4; ++k) {
            s += "    for (i = 0; i < LIMIT; i++) total += SQ(i) - MAX(a, b);\n";
            s += "    printf(\"f" + n + ": %d\\n\", total);\n";
        }
        s += "    return total * 2.5e0 + 'x';\n}\n";
    }
    return s;
}

void Preprocess(benchmark::State& state) {
    const std::string text = program();
    for (auto _ : state) {
        FrontContext ctx;
        benchmark::DoNotOptimize(preprocess(ctx, text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Preprocess);

void Tokenise(benchmark::State& state) {
    FrontContext first;
    const std::string text = preprocess(first, program());
    std::vector<std::uint8_t> out(98304);
    for (auto _ : state) {
        FrontContext ctx;
        benchmark::DoNotOptimize(tokenise(ctx, out, text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Tokenise);

}  // namespace

BENCHMARK_MAIN();

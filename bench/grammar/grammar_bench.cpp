// Classifying and parsing the names the system's own programs open: this
// runs on every open, so it has to stay far below a FUSE round trip.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "driver/grammar/parse.h"

namespace {

using namespace tarnwick::grammar;

struct QuietHooks : ParseHooks {
    void report(std::string_view, int, std::uint32_t, std::string_view) override {}
    bool check_master_access(const Request&, const MasterPart&) override { return true; }
    bool vendor_check_master(const MasterPart&) override { return true; }
    NTSTATUS vendor_control(std::uint32_t, std::uint32_t, std::uint32_t* value) override {
        if (value != nullptr) *value = 1;
        return STATUS_SUCCESS;
    }
    std::int32_t clock_increment() override { return 100144; }
};

constexpr std::array<std::string_view, 8> kNames{
    "\\M\\sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)",
    "\\M\\sEa(0-1)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(B)e(SM32752)",
    "\\V\\sIa(5-6)t(1)rNwNp(rAwA)c(DC3MS)i(D800)e(N)",
    "\\V\\sEa(0#4)t(4)rNwNp(rAwA)c(DC3MS)i(S800)e(SM32752)",
    "\\S\\sEcNcPp(A)t(N)a(#100)uNuCuIe(N)",
    "\\H\\I(2)L(0)H(255)T(100000000)R",
    "\\I\\C",
    "\\M\\sEa(0-1)t(4A)rNwNp(rPwP)c(DC3MS)i(S800)f(H4CR80)e(N)",
};

void BM_Classify(benchmark::State& state) {
    QuietHooks hooks;
    const std::string_view name = kNames[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        benchmark::DoNotOptimize(classify(name, hooks));
    }
}
BENCHMARK(BM_Classify)->DenseRange(0, kNames.size() - 1);

// The open's whole grammar step: store the name, classify, parse.
void BM_OpenName(benchmark::State& state) {
    QuietHooks hooks;
    const std::string_view name = kNames[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        Request r;
        r.set_name(name);
        benchmark::DoNotOptimize(open_name(r, hooks));
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(std::string(name.substr(0, 24)));
}
BENCHMARK(BM_OpenName)->DenseRange(0, kNames.size() - 1);

// A refused name: the message is formatted and reported.
void BM_Refused(benchmark::State& state) {
    QuietHooks hooks;
    for (auto _ : state) {
        Request r;
        r.set_name("\\M\\sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(H4R80)e(N)");
        benchmark::DoNotOptimize(open_name(r, hooks));
    }
}
BENCHMARK(BM_Refused);

}  // namespace

BENCHMARK_MAIN();

// Throughput of the software floating-point operations on a fixed pool of
// operands: typical values (moderate exponents, full significands) and raw
// random bit patterns, which include NaNs, infinities and subnormals.
#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "softfloat.h"

namespace sf = tarnwick::softfloat;

namespace {

// The pool is a power of two, which the stepping through the second operand relies on.
constexpr std::size_t kPool = 1024;

std::uint64_t mix(std::uint64_t& s) {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Values between 2^-32 and 2^32 with either sign.
std::array<std::uint64_t, kPool> typical_values() {
    std::array<std::uint64_t, kPool> v{};
    std::uint64_t s = 1;
    for (auto& x : v) {
        std::uint64_t r = mix(s);
        std::uint64_t exp = 1023 - 32 + (r >> 58);
        x = (r & 0x800FFFFFFFFFFFFFULL) | (exp << 52);
    }
    return v;
}

std::array<std::uint64_t, kPool> random_patterns() {
    std::array<std::uint64_t, kPool> v{};
    std::uint64_t s = 2;
    for (auto& x : v) x = mix(s);
    return v;
}

template <sf::f64 (*Op)(sf::f64, sf::f64), bool Random>
void binary(benchmark::State& state) {
    auto a = Random ? random_patterns() : typical_values();
    auto b = typical_values();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Op(a[i], b[(i * 7 + 3) % kPool]));
        i = (i + 1) % kPool;
    }
    state.SetItemsProcessed(state.iterations());
}

template <typename F>
void unary(benchmark::State& state, F op) {
    auto a = typical_values();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(op(a[i]));
        i = (i + 1) % kPool;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_add(benchmark::State& s) { binary<sf::add, false>(s); }
void BM_sub(benchmark::State& s) { binary<sf::sub, false>(s); }
void BM_mul(benchmark::State& s) { binary<sf::mul, false>(s); }
void BM_div(benchmark::State& s) { binary<sf::div, false>(s); }
void BM_rem(benchmark::State& s) { binary<sf::rem, false>(s); }
void BM_rem_random(benchmark::State& s) { binary<sf::rem, true>(s); }
void BM_add_random(benchmark::State& s) { binary<sf::add, true>(s); }
void BM_sqrt(benchmark::State& s) {
    unary(s, [](sf::f64 x) { return sf::sqrt(sf::abs(x)); });
}
void BM_lt(benchmark::State& s) {
    unary(s, [](sf::f64 x) { return sf::lt(x, sf::one); });
}
void BM_to_i32(benchmark::State& s) {
    unary(s, [](sf::f64 x) { return sf::to_i32(x); });
}
void BM_to_i64(benchmark::State& s) {
    unary(s, [](sf::f64 x) { return sf::to_i64(x); });
}
void BM_from_i32(benchmark::State& s) {
    unary(s, [](sf::f64 x) { return sf::from_i32(static_cast<std::int32_t>(x)); });
}
void BM_from_i64(benchmark::State& s) {
    unary(s, [](sf::f64 x) { return sf::from_i64(static_cast<std::int64_t>(x)); });
}

// The host FPU on the same operands, for scale.
void BM_host_add(benchmark::State& state) {
    auto a = typical_values(), b = typical_values();
    std::size_t i = 0;
    for (auto _ : state) {
        double x = std::bit_cast<double>(a[i]), y = std::bit_cast<double>(b[(i * 7 + 3) % kPool]);
        benchmark::DoNotOptimize(x + y);
        i = (i + 1) % kPool;
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_host_div(benchmark::State& state) {
    auto a = typical_values(), b = typical_values();
    std::size_t i = 0;
    for (auto _ : state) {
        double x = std::bit_cast<double>(a[i]), y = std::bit_cast<double>(b[(i * 7 + 3) % kPool]);
        benchmark::DoNotOptimize(x / y);
        i = (i + 1) % kPool;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_host_add);
BENCHMARK(BM_host_div);

// printf("%f") / printf("%g") and atof of typical values.
void BM_format_f(benchmark::State& s) {
    unary(s, [](sf::f64 x) { return sf::format(x, 'f', 6, false).size(); });
}
void BM_format_g(benchmark::State& s) {
    unary(s, [](sf::f64 x) { return sf::format(x, 'g', 6, false).size(); });
}
void BM_format_shortest(benchmark::State& s) {
    unary(s, [](sf::f64 x) { return sf::format_shortest(x).size(); });
}
void BM_parse(benchmark::State& state) {
    auto values = typical_values();
    std::vector<std::string> texts;
    for (auto v : values) texts.push_back(sf::format(v, 'g', 17, false));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sf::parse_decimal(texts[i], nullptr));
        i = (i + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_format_f);
BENCHMARK(BM_format_g);
BENCHMARK(BM_format_shortest);
BENCHMARK(BM_parse);
BENCHMARK(BM_add);
BENCHMARK(BM_sub);
BENCHMARK(BM_mul);
BENCHMARK(BM_div);
BENCHMARK(BM_rem);
BENCHMARK(BM_rem_random);
BENCHMARK(BM_add_random);
BENCHMARK(BM_sqrt);
BENCHMARK(BM_lt);
BENCHMARK(BM_to_i32);
BENCHMARK(BM_to_i64);
BENCHMARK(BM_from_i32);
BENCHMARK(BM_from_i64);

}  // namespace
BENCHMARK_MAIN();

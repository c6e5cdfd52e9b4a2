// Differential fuzzing against the host: the first byte picks parsing (text
// vs strtod), formatting (a value and a conversion vs snprintf) or arithmetic
// (two values vs the FPU; NaN payloads are not compared because the compiler
// may order the operands either way).
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "softfloat.h"

namespace sf = tarnwick::softfloat;

namespace {

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "mismatch in %s: %s\n", what, detail.c_str());
    std::abort();
}

void fuzz_parse(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size > 2000 ? 2000 : size);
    text = text.c_str();  // strtod stops at the first NUL byte
    char* end = nullptr;
    double want = std::strtod(text.c_str(), &end);
    std::size_t used = 0;
    std::uint64_t got = sf::parse_decimal(text, &used);
    if (got != std::bit_cast<std::uint64_t>(want) || used != static_cast<std::size_t>(end - text.c_str()))
        fail("parse", text);
}

void fuzz_format(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return;
    std::uint64_t v = load64(data);
    static const char convs[] = {'f', 'e', 'g', 'E', 'G', 'F'};
    char conv = convs[data[8] % 6];
    int precision = data[9] % 100;
    bool alt = (data[8] & 0x80) != 0;
    char fmt[16], buf[1600];
    std::snprintf(fmt, sizeof fmt, "%%%s.%d%c", alt ? "#" : "", precision, conv);
    std::snprintf(buf, sizeof buf, fmt, std::bit_cast<double>(v));
    std::string got = sf::format(v, conv, precision, alt);
    if (got != buf) fail("format", std::string(fmt) + " " + buf + " got " + got);
    if (sf::is_finite(v)) {
        std::string shortest = sf::format_shortest(v);
        if (std::bit_cast<std::uint64_t>(std::strtod(shortest.c_str(), nullptr)) != v) fail("shortest", shortest);
    }
}

void check_same(const char* what, std::uint64_t got, double want) {
    std::uint64_t w = std::bit_cast<std::uint64_t>(want);
    bool same = sf::is_nan(w) ? sf::is_nan(got) : got == w;
    if (!same) fail(what, std::to_string(got) + " vs " + std::to_string(w));
}

void fuzz_arith(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return;
    std::uint64_t a = load64(data), b = load64(data + 8);
    volatile double x = std::bit_cast<double>(a), y = std::bit_cast<double>(b);
    check_same("add", sf::add(a, b), x + y);
    check_same("sub", sf::sub(a, b), x - y);
    check_same("mul", sf::mul(a, b), x * y);
    check_same("div", sf::div(a, b), x / y);
    check_same("sqrt", sf::sqrt(a), __builtin_sqrt(x));
    check_same("rem", sf::rem(a, b), __builtin_fmod(x, y));
    if (sf::lt(a, b) != (x < y) || sf::eq(a, b) != (x == y) || sf::le(a, b) != (x <= y)) fail("compare", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0: fuzz_parse(data + 1, size - 1); break;
        case 1: fuzz_format(data + 1, size - 1); break;
        default: fuzz_arith(data + 1, size - 1); break;
    }
    return 0;
}

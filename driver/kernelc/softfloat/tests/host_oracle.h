// The host FPU as the reference for the software operations: each operation
// runs as exactly one SSE2 instruction with a fixed operand order (so NaN
// propagation is deterministic) and reports the exception flags it raised.
#pragma once

#include <bit>
#include <cstdint>
#include <random>

#include "softfloat.h"

namespace tarnwick::softfloat::testing {

#if !defined(__x86_64__)
#error "the host oracle needs x86-64 SSE2"
#endif

struct HostResult {
    std::uint64_t bits;
    unsigned flags;
};

// MXCSR exception bits to the library's flag values (the denormal-operand
// flag has no counterpart and is ignored).
inline unsigned mxcsr_to_flags(std::uint32_t m) {
    unsigned f = 0;
    if (m & 0x01) f |= invalid;
    if (m & 0x04) f |= divbyzero;
    if (m & 0x08) f |= overflow;
    if (m & 0x10) f |= underflow;
    if (m & 0x20) f |= inexact;
    return f;
}

inline void clear_host_flags() {
    std::uint32_t m;
    asm volatile("stmxcsr %0" : "=m"(m));
    m &= ~0x3Fu;
    asm volatile("ldmxcsr %0" : : "m"(m));
}

inline unsigned host_flags() {
    std::uint32_t m;
    asm volatile("stmxcsr %0" : "=m"(m));
    return mxcsr_to_flags(m);
}

#define TW_HOST_BINARY(name, insn)                                         \
    inline HostResult host_##name(std::uint64_t a, std::uint64_t b) {      \
        double x = std::bit_cast<double>(a), y = std::bit_cast<double>(b); \
        clear_host_flags();                                                \
        asm volatile(insn " %1, %0" : "+x"(x) : "x"(y));                   \
        return {std::bit_cast<std::uint64_t>(x), host_flags()};            \
    }
TW_HOST_BINARY(add, "addsd")
TW_HOST_BINARY(sub, "subsd")
TW_HOST_BINARY(mul, "mulsd")
TW_HOST_BINARY(div, "divsd")
#undef TW_HOST_BINARY

inline HostResult host_sqrt(std::uint64_t a) {
    double x = std::bit_cast<double>(a), r;
    clear_host_flags();
    asm volatile("sqrtsd %1, %0" : "=x"(r) : "x"(x));
    return {std::bit_cast<std::uint64_t>(r), host_flags()};
}

// The truncating remainder computed by the x87 unit's partial remainder
// instruction, repeated until complete; exact, like fmod.  Only for finite a
// and finite nonzero b.
inline std::uint64_t host_fprem(std::uint64_t a, std::uint64_t b) {
    double x = std::bit_cast<double>(a), y = std::bit_cast<double>(b), r;
    asm volatile(
        "fldl %2\n\t"
        "fldl %1\n\t"
        "1:\n\t"
        "fprem\n\t"
        "fnstsw %%ax\n\t"
        "testw $0x400, %%ax\n\t"
        "jnz 1b\n\t"
        "fstp %%st(1)\n\t"
        "fstpl %0"
        : "=m"(r)
        : "m"(x), "m"(y)
        : "ax", "st", "st(1)", "cc");
    return std::bit_cast<std::uint64_t>(r);
}

// Fast deterministic generator for the random operand streams.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, n) for test data, without a division.
    unsigned below(unsigned n) { return static_cast<unsigned>(((next() >> 32) * n) >> 32); }

private:
    std::uint64_t s_;
};

// A significand (52 fraction bits) shaped to reach rounding corner cases:
// random, short (many trailing zeros), runs of ones or zeros, all ones.
inline std::uint64_t interesting_fraction(Rng& rng) {
    constexpr std::uint64_t mask = 0x000FFFFFFFFFFFFFULL;
    std::uint64_t r = rng.next();
    switch (rng.below(6)) {
        case 0: return r & mask;
        case 1: return (r & mask) & ~((std::uint64_t{1} << rng.below(53)) - 1);
        case 2: {
            unsigned len = rng.below(53), pos = rng.below(53);
            return (((std::uint64_t{1} << len) - 1) << pos) & mask;
        }
        case 3: return mask & ~(((std::uint64_t{1} << rng.below(53)) - 1) << rng.below(53));
        case 4: return (r & mask) | 1;
        default: return rng.below(2) ? mask : 0;
    }
}

inline std::uint64_t make_value(bool sign, int exp, std::uint64_t frac) {
    if (exp < 0) exp = 0;
    if (exp > 0x7FE) exp = 0x7FE;
    return (std::uint64_t{sign} << 63) | (static_cast<std::uint64_t>(exp) << 52) | frac;
}

// An exponent from the regions where results change character: subnormal,
// the bottom and top of the normal range, around 1, or anywhere.
inline int interesting_exponent(Rng& rng) {
    switch (rng.below(5)) {
        case 0: return 0;
        case 1: return static_cast<int>(rng.below(64));
        case 2: return 0x7FE - static_cast<int>(rng.below(64));
        case 3: return 1023 - 64 + static_cast<int>(rng.below(128));
        default: return static_cast<int>(rng.below(0x7FF));
    }
}

// A pair whose exponents are related so that sums cancel or round at the
// boundary, products and quotients land near overflow and underflow.
inline void interesting_pair(Rng& rng, std::uint64_t& a, std::uint64_t& b) {
    int ea = interesting_exponent(rng);
    int d = static_cast<int>(rng.below(131)) - 65;
    int eb;
    switch (rng.below(6)) {
        case 0: eb = ea + d; break;         // close magnitudes: cancellation, halfway sums
        case 1: eb = 1024 - ea + d; break;  // product near 2^-1022
        case 2: eb = 3069 - ea + d; break;  // product near the largest finite
        case 3: eb = ea + 1022 + d; break;  // quotient near 2^-1022
        case 4: eb = ea - 1023 + d; break;  // quotient near the largest finite
        default: eb = interesting_exponent(rng); break;
    }
    a = make_value(rng.below(2), ea, interesting_fraction(rng));
    b = make_value(rng.below(2), eb, interesting_fraction(rng));
    if (rng.below(16) == 0) b = (b & 0x8000000000000000ULL) | (a & ~0x8000000000000000ULL);  // |a| == |b|
}

// Values that every operation must get right against every other.
inline constexpr std::uint64_t special_values[] = {
    0x0000000000000000ULL,  // +0
    0x8000000000000000ULL,  // -0
    0x0000000000000001ULL,  // smallest subnormal
    0x8000000000000001ULL,
    0x000FFFFFFFFFFFFFULL,  // largest subnormal
    0x800FFFFFFFFFFFFFULL,
    0x0008000000000000ULL,  // 2^-1023
    0x0010000000000000ULL,  // smallest normal
    0x8010000000000000ULL, 0x0010000000000001ULL, 0x001FFFFFFFFFFFFFULL,
    0x3CA0000000000000ULL,  // 2^-53, half an ulp of 1
    0x3CA0000000000001ULL,
    0x3FF0000000000000ULL,  // 1
    0xBFF0000000000000ULL,  // -1
    0x3FF0000000000001ULL,  // 1 + ulp
    0x3FEFFFFFFFFFFFFFULL,  // 1 - ulp/2
    0x3FF8000000000000ULL,  // 1.5
    0x4000000000000000ULL,  // 2
    0x4008000000000000ULL,  // 3
    0x4340000000000000ULL,  // 2^53
    0x4340000000000001ULL,
    0x7FEFFFFFFFFFFFFFULL,  // largest finite
    0xFFEFFFFFFFFFFFFFULL,
    0x7FE0000000000000ULL,  // 2^1023
    0x7FF0000000000000ULL,  // +inf
    0xFFF0000000000000ULL,  // -inf
    0x7FF8000000000000ULL,  // quiet NaN
    0xFFF8000000000000ULL,  // default NaN
    0x7FF8000000000123ULL,  // quiet NaN with payload
    0x7FF0000000000001ULL,  // signaling NaN
    0xFFF4000000000abcULL,  // negative signaling NaN with payload
};

}  // namespace tarnwick::softfloat::testing

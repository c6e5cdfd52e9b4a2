// Square root and remainder against the host: special values, known
// results and random operands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "host_oracle.h"
#include "softfloat.h"

namespace sf = tarnwick::softfloat;
using namespace sf::testing;

namespace {

constexpr long kPairs = TARNWICK_SOFTFLOAT_RANDOM_PAIRS;

// Square root: every special value, then random operands of every kind.
std::string check_sqrt(std::uint64_t a) {
    HostResult want = host_sqrt(a);
    sf::thread_flags() = 0;
    sf::f64 got = sf::sqrt(a);
    if (got == want.bits && sf::thread_flags() == want.flags) return {};
    char text[160];
    std::snprintf(text, sizeof text, "sqrt(%016llx): got %016llx flags %u, host %016llx flags %u",
                  static_cast<unsigned long long>(a), static_cast<unsigned long long>(got), sf::thread_flags(),
                  static_cast<unsigned long long>(want.bits), want.flags);
    return text;
}

TEST(Sqrt, SpecialAndRandomOperands) {
    for (std::uint64_t a : special_values) {
        std::string failure = check_sqrt(a);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    Rng rng(0x5EED0003);
    for (long i = 0; i < kPairs; ++i) {
        std::uint64_t a =
            (i & 1) ? rng.next() : make_value(false, interesting_exponent(rng), interesting_fraction(rng));
        std::string failure = check_sqrt(a);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// Remainder against the C library's fmod: the value must match bit for bit;
// fmod is exact, so the only flag is invalid.
// The random pairs use the x87 remainder instruction instead (the same
// results, much faster than the C library for far-apart exponents).
std::string check_rem(std::uint64_t a, std::uint64_t b, bool use_fprem = false) {
    double x = std::bit_cast<double>(a), y = std::bit_cast<double>(b);
    bool defined = std::isfinite(x) && std::isfinite(y) && y != 0;
    std::uint64_t want = use_fprem && defined ? host_fprem(a, b) : std::bit_cast<std::uint64_t>(std::fmod(x, y));
    bool want_invalid = std::isinf(x) || y == 0 || sf::is_signaling_nan(a) || sf::is_signaling_nan(b);
    if (std::isnan(x) || std::isnan(y)) want_invalid = sf::is_signaling_nan(a) || sf::is_signaling_nan(b);
    sf::thread_flags() = 0;
    sf::f64 got = sf::rem(a, b);
    unsigned want_flags = want_invalid ? unsigned{sf::invalid} : 0u;
    bool same = sf::is_nan(want) ? sf::is_nan(got) : got == want;
    if (same && sf::thread_flags() == want_flags) return {};
    char text[160];
    std::snprintf(text, sizeof text, "rem(%016llx, %016llx): got %016llx flags %u, fmod %016llx",
                  static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                  static_cast<unsigned long long>(got), sf::thread_flags(), static_cast<unsigned long long>(want));
    return text;
}

TEST(Rem, SpecialValuesAndKnownResults) {
    for (std::uint64_t a : special_values)
        for (std::uint64_t b : special_values) {
            std::string failure = check_rem(a, b);
            ASSERT_TRUE(failure.empty()) << failure;
        }
    struct Case {
        double a, b, r;
    };
    // The sign follows the dividend; the quotient is truncated toward zero.
    const Case cases[] = {{7, 2, 1},
                          {-7, 2, -1},
                          {7, -2, 1},
                          {-7, -2, -1},
                          {7.5, 2, 1.5},
                          {-0.0, 3, -0.0},
                          {6, 3, 0},
                          {-6, 3, -0.0},
                          {5.5, 0.5, 0},
                          {0x1p1023, 3, 2},
                          {0x1p-1074, 0x1p-1074, 0}};
    for (const Case& c : cases) {
        std::uint64_t got = sf::rem(std::bit_cast<std::uint64_t>(c.a), std::bit_cast<std::uint64_t>(c.b));
        EXPECT_EQ(got, std::bit_cast<std::uint64_t>(c.r)) << c.a << " % " << c.b;
    }
}

TEST(Rem, RandomPairs) {
    Rng rng(0x5EED0004);
    for (long i = 0; i < kPairs / 2; ++i) {
        std::uint64_t a = rng.next(), b = rng.next();
        std::string failure = check_rem(a, b, true);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    for (long i = 0; i < kPairs - kPairs / 2; ++i) {
        std::uint64_t a, b;
        interesting_pair(rng, a, b);
        std::string failure = check_rem(a, b, true);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

}  // namespace

// Arithmetic against the host FPU, bit for bit and flag for flag: all pairs
// of special values, then random pairs (raw bit patterns and values shaped to
// reach rounding, cancellation, overflow and underflow corners).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "host_oracle.h"
#include "softfloat.h"

namespace sf = tarnwick::softfloat;
using namespace sf::testing;

namespace {

// Runs each software operation beside the matching host instruction and compares result bits and
// exception flags together. check_binary makes one comparison and returns text instead of
// asserting, so the parameterised tests can assert in their own bodies and stop at the first
// mismatch. A row added to kBinaryOps is picked up by those tests without further code. The
// remaining tests compare with literal bit patterns and need no host result. Software flags are
// zeroed just before an operation whose flags are checked, so what is read afterwards belongs to
// that operation.
constexpr long kPairs = TARNWICK_SOFTFLOAT_RANDOM_PAIRS;

struct BinaryOp {
    const char* name;
    sf::f64 (*soft)(sf::f64, sf::f64);
    HostResult (*host)(std::uint64_t, std::uint64_t);
};

const BinaryOp kBinaryOps[] = {
    {"add", sf::add, host_add},
    {"sub", sf::sub, host_sub},
    {"mul", sf::mul, host_mul},
    {"div", sf::div, host_div},
};

// Returns a failure description, or an empty string when both agree.
std::string check_binary(const BinaryOp& op, std::uint64_t a, std::uint64_t b) {
    HostResult want = op.host(a, b);
    sf::thread_flags() = 0;
    sf::f64 got = op.soft(a, b);
    unsigned got_flags = sf::thread_flags();
    if (got == want.bits && got_flags == want.flags) return {};
    char text[200];
    std::snprintf(text, sizeof text, "%s(%016llx, %016llx): got %016llx flags %u, host %016llx flags %u", op.name,
                  static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                  static_cast<unsigned long long>(got), got_flags, static_cast<unsigned long long>(want.bits),
                  want.flags);
    return text;
}

class BinaryOpTest : public ::testing::TestWithParam<BinaryOp> {};

TEST_P(BinaryOpTest, AllPairsOfSpecialValues) {
    for (std::uint64_t a : special_values)
        for (std::uint64_t b : special_values) {
            std::string failure = check_binary(GetParam(), a, b);
            ASSERT_TRUE(failure.empty()) << failure;
        }
}

TEST_P(BinaryOpTest, RandomBitPatterns) {
    Rng rng(0x5EED0001 + static_cast<std::uint64_t>(GetParam().name[0]) * 131 + GetParam().name[1]);
    for (long i = 0; i < kPairs / 2; ++i) {
        std::uint64_t a = rng.next(), b = rng.next();
        std::string failure = check_binary(GetParam(), a, b);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

TEST_P(BinaryOpTest, RandomInterestingValues) {
    Rng rng(0x5EED0002 + static_cast<std::uint64_t>(GetParam().name[0]) * 131 + GetParam().name[1]);
    for (long i = 0; i < kPairs - kPairs / 2; ++i) {
        std::uint64_t a, b;
        interesting_pair(rng, a, b);
        std::string failure = check_binary(GetParam(), a, b);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

INSTANTIATE_TEST_SUITE_P(Ops, BinaryOpTest, ::testing::ValuesIn(kBinaryOps),
                         [](const auto& info) { return std::string(info.param.name); });

// Hand-checked results that do not depend on the host: each names the
// rounding or special rule it exercises.
TEST(Arithmetic, KnownResults) {
    struct Case {
        const char* what;
        sf::f64 (*op)(sf::f64, sf::f64);
        std::uint64_t a, b, result;
        unsigned flags;
    };
    const Case cases[] = {
        {"1 + 2^-53 ties to even (down)", sf::add, 0x3FF0000000000000, 0x3CA0000000000000, 0x3FF0000000000000,
         sf::inexact},
        {"(1+ulp) + 2^-53 ties to even (up)", sf::add, 0x3FF0000000000001, 0x3CA0000000000000, 0x3FF0000000000002,
         sf::inexact},
        {"x - x is +0", sf::sub, 0x4008000000000000, 0x4008000000000000, 0x0000000000000000, 0},
        {"-x + x is +0", sf::add, 0xC008000000000000, 0x4008000000000000, 0x0000000000000000, 0},
        {"-0 + -0 is -0", sf::add, 0x8000000000000000, 0x8000000000000000, 0x8000000000000000, 0},
        {"max + max overflows", sf::add, 0x7FEFFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF, 0x7FF0000000000000,
         sf::overflow | sf::inexact},
        {"min normal / 2 is exact subnormal", sf::div, 0x0010000000000000, 0x4000000000000000, 0x0008000000000000, 0},
        {"min subnormal / 2 ties to 0", sf::div, 0x0000000000000001, 0x4000000000000000, 0x0000000000000000,
         sf::underflow | sf::inexact},
        {"3 * min subnormal / 2 ties up to 2", sf::mul, 0x0000000000000003, 0x3FE0000000000000, 0x0000000000000002,
         sf::underflow | sf::inexact},
        {"1 / 0 is inf", sf::div, 0x3FF0000000000000, 0x0000000000000000, 0x7FF0000000000000, sf::divbyzero},
        {"1 / -0 is -inf", sf::div, 0x3FF0000000000000, 0x8000000000000000, 0xFFF0000000000000, sf::divbyzero},
        {"0 * inf is invalid", sf::mul, 0x0000000000000000, 0x7FF0000000000000, sf::default_nan, sf::invalid},
        {"inf - inf is invalid", sf::sub, 0x7FF0000000000000, 0x7FF0000000000000, sf::default_nan, sf::invalid},
        {"first NaN operand wins", sf::add, 0x7FF8000000000001, 0x7FF8000000000002, 0x7FF8000000000001, 0},
        {"signaling NaN is quieted", sf::mul, 0x3FF0000000000000, 0x7FF0000000000005, 0x7FF8000000000005, sf::invalid},
        {"1 / 3", sf::div, 0x3FF0000000000000, 0x4008000000000000, 0x3FD5555555555555, sf::inexact},
    };
    for (const Case& c : cases) {
        sf::thread_flags() = 0;
        EXPECT_EQ(c.op(c.a, c.b), c.result) << c.what;
        EXPECT_EQ(sf::thread_flags(), c.flags) << c.what;
    }
}

TEST(Predicates, ClassifyBitPatterns) {
    EXPECT_TRUE(sf::is_zero(0x0000000000000000ULL));
    EXPECT_TRUE(sf::is_zero(0x8000000000000000ULL));
    EXPECT_FALSE(sf::is_zero(0x0000000000000001ULL));
    EXPECT_TRUE(sf::is_nan(0x7FF0000000000001ULL));
    EXPECT_TRUE(sf::is_nan(0xFFF8000000000000ULL));
    EXPECT_FALSE(sf::is_nan(0x7FF0000000000000ULL));
    EXPECT_EQ(sf::neg(0x0000000000000000ULL), 0x8000000000000000ULL);
    EXPECT_EQ(sf::neg(0x7FF8000000000000ULL), 0xFFF8000000000000ULL);
    EXPECT_EQ(sf::abs(0xBFF0000000000000ULL), 0x3FF0000000000000ULL);
}

}  // namespace

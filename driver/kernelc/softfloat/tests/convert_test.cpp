// Integer conversions against the host's conversion instructions, over the
// edges of every integer range and random values.
#include <gtest/gtest.h>

#include <climits>

#include "host_oracle.h"
#include "softfloat.h"

namespace sf = tarnwick::softfloat;
using namespace sf::testing;

namespace {

// Checks conversions between integers and doubles in both directions. The host helpers run one
// conversion instruction and collect its flags, the check functions compare the software result
// with them, and the tests supply edge and random values. Conversions without such a helper are
// compared with a C cast, by bits alone. Inputs for which C defines no result are covered by a
// table of literal results.
constexpr long kPairs = TARNWICK_SOFTFLOAT_RANDOM_PAIRS;

HostResult host_from_i64(std::int64_t v) {
    double r;
    clear_host_flags();
    asm volatile("cvtsi2sdq %1, %0" : "=x"(r) : "r"(v));
    return {std::bit_cast<std::uint64_t>(r), host_flags()};
}

struct HostInt {
    std::int64_t value;
    unsigned flags;
};

HostInt host_to_i32(std::uint64_t a) {
    std::int32_t r;
    double x = std::bit_cast<double>(a);
    clear_host_flags();
    asm volatile("cvttsd2si %1, %0" : "=r"(r) : "x"(x));
    return {r, host_flags()};
}

HostInt host_to_i64(std::uint64_t a) {
    std::int64_t r;
    double x = std::bit_cast<double>(a);
    clear_host_flags();
    asm volatile("cvttsd2siq %1, %0" : "=r"(r) : "x"(x));
    return {r, host_flags()};
}

void check_from_i64(std::int64_t v) {
    HostResult want = host_from_i64(v);
    sf::thread_flags() = 0;
    ASSERT_EQ(sf::from_i64(v), want.bits) << v;
    ASSERT_EQ(sf::thread_flags(), want.flags) << v;
}

void check_from_u64(std::uint64_t v) {
    double want = static_cast<double>(v);  // correctly rounded by the compiler's sequence
    ASSERT_EQ(sf::from_u64(v), std::bit_cast<std::uint64_t>(want)) << v;
    if (v <= UINT32_MAX) {
        ASSERT_EQ(sf::from_u32(static_cast<std::uint32_t>(v)), std::bit_cast<std::uint64_t>(want)) << v;
    }
}

void check_to_int(std::uint64_t a) {
    HostInt w32 = host_to_i32(a), w64 = host_to_i64(a);
    sf::thread_flags() = 0;
    ASSERT_EQ(sf::to_i32(a), w32.value) << std::hex << a;
    ASSERT_EQ(sf::thread_flags(), w32.flags) << std::hex << a;
    sf::thread_flags() = 0;
    ASSERT_EQ(sf::to_i64(a), w64.value) << std::hex << a;
    ASSERT_EQ(sf::thread_flags(), w64.flags) << std::hex << a;
    double x = std::bit_cast<double>(a);
    if (x > -1.0 && x < 0x1p64) {  // where C defines the unsigned conversion
        ASSERT_EQ(sf::to_u64(a), static_cast<std::uint64_t>(x)) << std::hex << a;
    }
}

// Integers around every boundary where a conversion's behaviour changes.
std::vector<std::int64_t> edge_integers() {
    std::vector<std::int64_t> v = {0, 1, -1, 2, -2, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN};
    for (int bit = 1; bit < 64; ++bit) {
        std::int64_t p = static_cast<std::int64_t>(std::uint64_t{1} << bit);
        for (std::int64_t d = -3; d <= 3; ++d) {
            v.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(p) + static_cast<std::uint64_t>(d)));
            v.push_back(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(p) + static_cast<std::uint64_t>(d)));
        }
    }
    // Halfway cases above 2^53: 2^k + 2^(k-53) odd/even neighbours.
    for (int k = 53; k < 63; ++k) {
        std::uint64_t base = std::uint64_t{1} << k, half = std::uint64_t{1} << (k - 53);
        for (std::uint64_t m : {base + half, base + 3 * half, base + half + 1, base + half - 1})
            v.push_back(static_cast<std::int64_t>(m));
    }
    return v;
}

TEST(FromInteger, EdgesAndRandom) {
    for (std::int64_t v : edge_integers()) {
        check_from_i64(v);
        check_from_u64(static_cast<std::uint64_t>(v));
        ASSERT_EQ(sf::from_i32(static_cast<std::int32_t>(v)),
                  std::bit_cast<std::uint64_t>(static_cast<double>(static_cast<std::int32_t>(v))));
    }
    Rng rng(0x5EED0101);
    for (long i = 0; i < kPairs && !HasFatalFailure(); ++i) {
        std::uint64_t r = rng.next() >> rng.below(64);  // every magnitude
        check_from_i64(static_cast<std::int64_t>(r));
        check_from_u64(r);
    }
}

TEST(ToInteger, EdgesOfEveryRange) {
    std::vector<std::uint64_t> values(std::begin(special_values), std::end(special_values));
    // Doubles at and around each integer boundary, and just inside/outside.
    for (double edge : {0x1p31, -0x1p31, 0x1p32, 0x1p63, -0x1p63, 0x1p64, 0x1p53, 1.0, -1.0, 0.5, -0.5}) {
        std::uint64_t b = std::bit_cast<std::uint64_t>(edge);
        for (std::uint64_t d = 0; d < 4; ++d) {
            values.push_back(b + d);
            values.push_back(b - d);
        }
    }
    for (double x : {2147483647.0, 2147483647.5, 2147483648.0, -2147483648.5, -2147483649.0, 2147483646.9})
        values.push_back(std::bit_cast<std::uint64_t>(x));
    for (std::uint64_t a : values) check_to_int(a);
}

TEST(ToInteger, RandomValues) {
    Rng rng(0x5EED0102);
    for (long i = 0; i < kPairs && !HasFatalFailure(); ++i) {
        std::uint64_t a =
            (i & 1) ? rng.next()
                    : make_value(rng.below(2), 1023 - 4 + static_cast<int>(rng.below(72)), interesting_fraction(rng));
        check_to_int(a);
    }
}

TEST(ToInteger, DefinedResultsOutsideTheRange) {
    struct Case {
        double x;
        std::int32_t i32;
        std::int32_t i32_wrapping;
        std::int64_t i64;
        std::uint64_t u64;
        unsigned u64_flags;
    };
    const Case cases[] = {
        {3e9, INT32_MIN, -1294967296, 3000000000, 3000000000, 0},
        {-3e9, INT32_MIN, 1294967296, -3000000000, 18446744070709551616ULL, sf::invalid},
        {0x1p32 + 5.5, INT32_MIN, 5, 0x100000005, 0x100000005, sf::inexact},
        {-1.0, -1, -1, -1, UINT64_MAX, sf::invalid},
        {-2.5, -2, -2, -2, UINT64_MAX - 1, sf::invalid},
        {-0.75, 0, 0, 0, 0, sf::inexact},
        {0x1p63, INT32_MIN, 0, INT64_MIN, 0x8000000000000000ULL, 0},
        {0x1p64 - 2048, INT32_MIN, 0, INT64_MIN, 0xFFFFFFFFFFFFF800ULL, 0},
        {0x1p64, INT32_MIN, 0, INT64_MIN, 0x8000000000000000ULL, sf::invalid},
        {-0x1p63, INT32_MIN, 0, INT64_MIN, 0x8000000000000000ULL, sf::invalid},
        {__builtin_inf(), INT32_MIN, 0, INT64_MIN, 0x8000000000000000ULL, sf::invalid},
        {__builtin_nan(""), INT32_MIN, 0, INT64_MIN, 0x8000000000000000ULL, sf::invalid},
    };
    for (const Case& c : cases) {
        std::uint64_t a = std::bit_cast<std::uint64_t>(c.x);
        EXPECT_EQ(sf::to_i32(a), c.i32) << c.x;
        EXPECT_EQ(sf::to_i32_wrapping(a), c.i32_wrapping) << c.x;
        EXPECT_EQ(sf::to_i64(a), c.i64) << c.x;
        sf::thread_flags() = 0;
        EXPECT_EQ(sf::to_u64(a), c.u64) << c.x;
        EXPECT_EQ(sf::thread_flags(), c.u64_flags) << c.x;
    }
}

}  // namespace

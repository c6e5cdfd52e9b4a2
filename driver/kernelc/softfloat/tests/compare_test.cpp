// Comparisons against the host's quiet and signaling compare instructions.
#include <gtest/gtest.h>

#include <cstdio>

#include "host_oracle.h"
#include "softfloat.h"

namespace sf = tarnwick::softfloat;
using namespace sf::testing;

namespace {

// Checks the software comparisons against the processor's ucomisd and comisd instructions, for
// truth values and for flags. host_compare builds the expected outcome, check_compare runs the
// software side and asserts, and the test feeds it special pairs first and random pairs after.
// Flags are cleared before a group of quiet or signaling comparisons and read after it, so a
// checked flag word is the union over its group.
constexpr long kPairs = TARNWICK_SOFTFLOAT_RANDOM_PAIRS;

// Comparisons: the quiet predicates and C's relational operators.
struct CompareOutcome {
    bool eq, lt, le;
    unsigned quiet_flags, signaling_flags;
};

// One compare instruction per predicate (compilers differ in which one they
// pick for C's operators).  "seta" after comparing y with x is x < y, "setae"
// is x <= y; both are false when unordered.
#define TW_HOST_COMPARE(name, insn, set)                                              \
    bool name(double x, double y) {                                                   \
        bool r;                                                                       \
        asm volatile(insn " %1, %2\n\t" set " %0" : "=q"(r) : "x"(x), "x"(y) : "cc"); \
        return r;                                                                     \
    }
// The operands are swapped because the "below" conditions test the carry flag, which an unordered
// compare also sets; they would report true for NaN. ucomisd raises invalid for signaling NaNs,
// comisd for quiet ones as well.
TW_HOST_COMPARE(quiet_lt, "ucomisd", "seta")
TW_HOST_COMPARE(quiet_le, "ucomisd", "setae")
TW_HOST_COMPARE(signaling_lt, "comisd", "seta")
TW_HOST_COMPARE(signaling_le, "comisd", "setae")
#undef TW_HOST_COMPARE

bool quiet_eq(double x, double y) {
    bool equal, unordered;
    asm volatile("ucomisd %2, %3\n\tsete %0\n\tsetp %1" : "=q"(equal), "=q"(unordered) : "x"(x), "x"(y) : "cc");
    return equal && !unordered;
}

CompareOutcome host_compare(std::uint64_t a, std::uint64_t b) {
    double x = std::bit_cast<double>(a), y = std::bit_cast<double>(b);
    CompareOutcome o{};
    clear_host_flags();
    o.eq = quiet_eq(x, y);
    o.lt = quiet_lt(x, y);
    o.le = quiet_le(x, y);
    o.quiet_flags = host_flags();
    clear_host_flags();
    bool s_lt = signaling_lt(x, y), s_le = signaling_le(x, y);
    o.signaling_flags = host_flags();
    EXPECT_EQ(s_lt, o.lt);
    EXPECT_EQ(s_le, o.le);
    return o;
}

void check_compare(std::uint64_t a, std::uint64_t b) {
    CompareOutcome want = host_compare(a, b);
    sf::thread_flags() = 0;
    bool eq = sf::eq(a, b), lt = sf::lt(a, b), le = sf::le(a, b);
    unsigned quiet = sf::thread_flags();
    sf::thread_flags() = 0;
    bool slt = sf::lt_signaling(a, b), sle = sf::le_signaling(a, b);
    unsigned signaling = sf::thread_flags();
    ASSERT_EQ(eq, want.eq) << std::hex << a << " == " << b;
    ASSERT_EQ(lt, want.lt) << std::hex << a << " < " << b;
    ASSERT_EQ(le, want.le) << std::hex << a << " <= " << b;
    ASSERT_EQ(slt, want.lt) << std::hex << a << " < " << b;
    ASSERT_EQ(sle, want.le) << std::hex << a << " <= " << b;
    ASSERT_EQ(quiet, want.quiet_flags) << std::hex << a << " ? " << b;
    ASSERT_EQ(signaling, want.signaling_flags) << std::hex << a << " ? " << b;
}

TEST(Compare, SpecialAndRandomPairs) {
    for (std::uint64_t a : special_values)
        for (std::uint64_t b : special_values) check_compare(a, b);
    Rng rng(0x5EED0005);
    for (long i = 0; i < kPairs && !::testing::Test::HasFatalFailure(); ++i) {
        std::uint64_t a, b;
        if (i & 1) {
            a = rng.next();
            b = rng.below(4) == 0 ? a ^ (rng.below(2) ? 0x8000000000000000ULL : 1) : rng.next();
        } else {
            interesting_pair(rng, a, b);
        }
        check_compare(a, b);
    }
}

}  // namespace

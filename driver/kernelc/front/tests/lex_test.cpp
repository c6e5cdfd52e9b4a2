#include "front/lex.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tarnwick::kernelc::front::lex {
namespace {

TEST(ScanNumber, IntegersByBaseAndSuffix) {
    struct Case {
        std::string_view text;
        NumberKind kind;
        std::int64_t value;
        std::size_t length;
    };
    const Case cases[] = {
        {"0", NumberKind::int32, 0, 1},
        {"42;", NumberKind::int32, 42, 2},
        {"2147483647", NumberKind::int32, 2147483647, 10},
        {"2147483648", NumberKind::int64, 2147483648LL, 10},  // the first type that holds it
        {"3000000000L", NumberKind::int64, 3000000000LL, 11},
        {"4294967295", NumberKind::int64, 4294967295LL, 10},
        {"4294967295u", NumberKind::int32, -1, 11},  // unsigned: a 32-bit pattern
        {"2147483648UL", NumberKind::long32, -2147483648LL, 12},
        {"4294967296", NumberKind::int64, 4294967296LL, 10},
        {"017", NumberKind::int32, 15, 3},
        {"0x1F", NumberKind::int32, 31, 4},
        {"0XffffFFFF", NumberKind::int32, -1, 10},
        {"0x123456789", NumberKind::int64, 0x123456789LL, 11},
        {"10L", NumberKind::long32, 10, 3},
        {"10l)", NumberKind::long32, 10, 3},
        {"7i64", NumberKind::int64, 7, 4},
        {"7I64", NumberKind::int64, 7, 4},
        {"0x10i64", NumberKind::int64, 16, 7},
        {"10u", NumberKind::int32, 10, 3},
        {"10UL", NumberKind::long32, 10, 4},
        {"9223372036854775807", NumberKind::int64, std::numeric_limits<std::int64_t>::max(), 19},
    };
    for (const Case& c : cases) {
        const Number n = scan_number(c.text, 0);
        EXPECT_EQ(n.kind, c.kind) << c.text;
        EXPECT_EQ(n.value, c.value) << c.text;
        EXPECT_EQ(n.length, c.length) << c.text;
    }
}

TEST(ScanNumber, MalformedNumbersAreInvalid) {
    for (std::string_view text : {"09", "0x", "0xg", "12ab", "1.5x", "99999999999999999999999", "0x1_"}) {
        EXPECT_EQ(scan_number(text, 0).kind, NumberKind::invalid) << text;
    }
}

TEST(ScanNumber, FloatingConstantsAgreeWithTheCLibrary) {
    for (std::string_view text : {"1.5", "0.1", ".5", "1e3", "2.5E-3", "1.", "123456789.987654321", "4.9e-324",
                                  "1e-320", "1e999", "1e-999", "0.0", "3.14159265358979323846"}) {
        const Number n = scan_number(text, 0);
        ASSERT_EQ(n.kind, NumberKind::float64) << text;
        EXPECT_EQ(n.length, text.size()) << text;
        const double expected = std::strtod(std::string(text).c_str(), nullptr);
        EXPECT_EQ(n.bits, std::bit_cast<std::uint64_t>(expected)) << text;
    }
    // An exponent marker without digits leaves letters glued to the number.
    EXPECT_EQ(scan_number("1.5e", 0).kind, NumberKind::invalid);
    EXPECT_EQ(scan_number("1.5e+;", 0).kind, NumberKind::invalid);
    EXPECT_EQ(scan_number("2.5f;", 0).length, 4u);
}

TEST(ScanChar, EscapeRules) {
    struct Case {
        std::string_view text;
        std::uint8_t value;
        std::size_t length;
    };
    const Case cases[] = {
        {"a", 'a', 1},    {"\\n", 10, 2},     {"\\t", 9, 2},     {"\\b", 8, 2},     {"\\f", 12, 2},
        {"\\r", 13, 2},   {"\\a", 7, 2},      {"\\v", 11, 2},    {"\\\\", '\\', 2}, {"\\'", '\'', 2},
        {"\\\"", '"', 2}, {"\\q", 'q', 2},    {"\\0", 0, 2},     {"\\101", 'A', 4}, {"\\1012", 'A', 4},
        {"\\18", 1, 3},   {"\\777", 0xFF, 4}, {"\\x41", 'A', 4}, {"\\x7", 7, 3},    {"\\xg", 'x', 2},
    };
    for (const Case& c : cases) {
        const Char ch = scan_char(c.text, 0);
        EXPECT_EQ(ch.value, c.value) << c.text;
        EXPECT_EQ(ch.length, c.length) << c.text;
    }
}

}  // namespace
}  // namespace tarnwick::kernelc::front::lex

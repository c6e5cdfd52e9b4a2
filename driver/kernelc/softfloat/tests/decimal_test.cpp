// Decimal conversion against the host C library: format() must print what
// glibc's printf prints, parse_decimal() must read what glibc's strtod reads
// (same bits, same length consumed).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_oracle.h"
#include "softfloat.h"

namespace sf = tarnwick::softfloat;
using namespace sf::testing;

namespace {

// Bignum work makes these far slower than the arithmetic; a smaller share of
// the random budget still covers every exponent many times over.
constexpr long kCases = TARNWICK_SOFTFLOAT_RANDOM_PAIRS / 50;
// The larger count applies from a budget of 5,000,000 pairs up. A case can parse four strings,
// some with about 900 digits, so the count stays small either way.
constexpr int kHalfwayCases = kCases >= 100000 ? 300 : 60;

std::string host_format(std::uint64_t v, char conv, int precision, bool alt) {
    char conversion[16];
    std::snprintf(conversion, sizeof conversion, "%%%s.%d%c", alt ? "#" : "", precision, conv);
    char buf[1600];
    std::snprintf(buf, sizeof buf, conversion, std::bit_cast<double>(v));
    return buf;
}

void check_format(std::uint64_t v, char conv, int precision, bool alt) {
    std::string want = host_format(v, conv, precision, alt);
    ASSERT_EQ(sf::format(v, conv, precision, alt), want)
        << std::hex << v << std::dec << " %" << (alt ? "#" : "") << "." << precision << conv;
}

TEST(Format, SpecialValuesEveryConversion) {
    for (std::uint64_t v : special_values)
        for (char conv : {'f', 'F', 'e', 'E', 'g', 'G'})
            for (int precision : {0, 1, 6, 17, 40})
                for (bool alt : {false, true}) check_format(v, conv, precision, alt);
}

TEST(Format, KnownOutputs) {
    struct Case {
        double v;
        char conv;
        int precision;
        const char* text;
    };
    const Case cases[] = {
        {3.14159, 'f', 2, "3.14"},
        {0.5, 'f', 0, "0"},
        {1.5, 'f', 0, "2"},
        {2.5, 'f', 0, "2"},
        {1e21, 'f', 0, "1000000000000000000000"},
        {0.1, 'f', 20, "0.10000000000000000555"},
        {9.9999, 'e', 2, "1.00e+01"},
        {1e-5, 'g', 6, "1e-05"},
        {123456789, 'g', -1, "1.23457e+08"},
        {0.0001, 'g', 6, "0.0001"},
        {100000, 'g', 6, "100000"},
        {1e6, 'g', 6, "1e+06"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sf::format(std::bit_cast<std::uint64_t>(c.v), c.conv, c.precision, false), c.text) << c.v;
    EXPECT_EQ(sf::format(0x4008000000000000ULL, 'g', 3, true), "3.00");
    EXPECT_EQ(sf::format(0x4008000000000000ULL, 'f', 0, true), "3.");
}

TEST(Format, RandomValuesAndPrecisions) {
    Rng rng(0x5EED0201);
    const char convs[] = {'f', 'e', 'g', 'E', 'G'};
    for (long i = 0; i < kCases && !HasFatalFailure(); ++i) {
        std::uint64_t v =
            (i & 1) ? rng.next() : make_value(rng.below(2), interesting_exponent(rng), interesting_fraction(rng));
        char conv = convs[rng.below(5)];
        int precision = static_cast<int>(rng.below(4) == 0 ? rng.below(60) : rng.below(18));
        // %f of huge values prints hundreds of digits; keep those cases rarer.
        if (conv == 'f' && ((v >> 52) & 0x7FF) > 1100 && rng.below(8) != 0) conv = 'e';
        check_format(v, conv, precision, rng.below(8) == 0);
    }
}

TEST(Format, FlagsAndWidthAgreeWithPrintf) {
    Rng rng(0x5EED0205);
    std::vector<std::uint64_t> values(std::begin(special_values), std::end(special_values));
    for (int i = 0; i < 200; ++i)
        values.push_back(
            make_value(rng.below(2), 1023 - 20 + static_cast<int>(rng.below(40)), rng.next() & 0xFFFFFFFFFFFFFULL));
    for (std::uint64_t v : values) {
        for (int k = 0; k < 12 && !HasFatalFailure(); ++k) {
            sf::FormatSpec conversion;
            unsigned f = rng.below(32);
            conversion.left = f & 1;
            conversion.plus = f & 2;
            conversion.space = f & 4;
            conversion.alt = f & 8;
            conversion.zero = f & 16;
            conversion.width = static_cast<int>(rng.below(30));
            conversion.precision = static_cast<int>(rng.below(12)) - 1;
            conversion.conv = "feEgGF"[rng.below(6)];
            std::string fmt = "%";
            if (conversion.left) fmt += '-';
            if (conversion.plus) fmt += '+';
            if (conversion.space) fmt += ' ';
            if (conversion.alt) fmt += '#';
            if (conversion.zero) fmt += '0';
            fmt += std::to_string(conversion.width);
            if (conversion.precision >= 0) fmt += "." + std::to_string(conversion.precision);
            fmt += conversion.conv;
            char buf[1600];
            std::snprintf(buf, sizeof buf, fmt.c_str(), std::bit_cast<double>(v));
            ASSERT_EQ(sf::format(v, conversion), buf) << fmt << " " << std::hex << v;
        }
    }
}

TEST(FormatShortest, RoundTripsAndIsShortest) {
    EXPECT_EQ(sf::format_shortest(std::bit_cast<std::uint64_t>(0.1)), "0.1");
    EXPECT_EQ(sf::format_shortest(std::bit_cast<std::uint64_t>(1e100)), "1e+100");
    EXPECT_EQ(sf::format_shortest(std::bit_cast<std::uint64_t>(-2.5)), "-2.5");
    Rng rng(0x5EED0202);
    for (long i = 0; i < kCases / 20 && !HasFatalFailure(); ++i) {
        std::uint64_t v = rng.next();
        if (!sf::is_finite(v)) continue;
        std::string text = sf::format_shortest(v);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)), v) << text;
        // One digit fewer must not round-trip (for the precision-p form).
        int digits = 0;  // significant digits
        for (char c : text) {
            if (c == 'e') break;
            if (c >= '1' && c <= '9')
                ++digits;
            else if (c == '0' && digits > 0)
                ++digits;
        }
        if (digits > 1) {
            std::string shorter = host_format(v, 'g', digits - 1, false);
            ASSERT_NE(std::bit_cast<std::uint64_t>(std::strtod(shorter.c_str(), nullptr)), v) << text << " " << shorter;
        }
    }
}

void check_parse(const std::string& text) {
    char* end = nullptr;
    double want = std::strtod(text.c_str(), &end);
    std::size_t want_used = static_cast<std::size_t>(end - text.c_str());
    std::size_t used = 99999;
    std::uint64_t got = sf::parse_decimal(text, &used);
    ASSERT_EQ(got, std::bit_cast<std::uint64_t>(want)) << '"' << text << '"';
    ASSERT_EQ(used, want_used) << '"' << text << '"';
}

TEST(Parse, SyntaxAgreesWithStrtod) {
    const char* texts[] = {
        "0",
        "-0",
        "+1",
        "  \t\n12abc",
        "1e",
        "1e+",
        "1e-x",
        "1.",
        ".5",
        ".",
        "-.",
        "+-1",
        "",
        "   ",
        "abc",
        "0x",
        "0x.",
        "0xg",
        "0x1p",
        "0x1p+",
        "0x1.8p3",
        "0X1P-1074",
        "0x.8p-1074",
        "0x1.fffffffffffffp1023",
        "0x1.fffffffffffff8p1023",
        "0x123456789abcdef0123p0",
        "inf",
        "-INF",
        "infinity",
        "InFiNiTy",
        "infinit",
        "nan",
        "-nan",
        "NaN(123)",
        "nan(0x7f)",
        "nan(",
        "nan()",
        "nan(abc_1)",
        "nan(1 2)",
        "1e-400",
        "1e400",
        "nan(0x7FFFFFFFFFFFF)",
        "nan(0x8000000000000)",
        "nan(0xFFFFFFFFFFFFFFFF)",
        "nan(0x2CCCCCCCCCCCCCCCCCCCCCB)",
        "nan(123456789012345678901234)",
        "nan(077)",
        "nan(09)",
        "nan(-1)",
        "-1e400",
        "2.4703282292062327e-324",
        "2.4703282292062328e-324",
        "4.9406564584124654e-324",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "1.797693134862315807e308",
        "2.2250738585072011e-308",
        "2.2250738585072014e-308",
        "9007199254740993",
        "9007199254740992.5",
        "0.000000000000000000001e21",
        "1e99999999999",
        "1e-99999999999",
        "123456789012345678901234567890e-30",
        "00000.0000e5",
        "7.e3",
        "1_000",
        "0x1.0000000000000800000000000001p0",
        "0x1.00000000000008p0",
        "0x1.00000000000018p0",
    };
    for (const char* t : texts) check_parse(t);
    // Point positions and exponents that cancel over long texts.
    check_parse("0." + std::string(200000, '0') + "15e200001");
    check_parse(std::string(200000, '0') + "." + std::string(5000, '0') + "1e-5");
    check_parse("1" + std::string(200000, '0') + "e-200300");
    check_parse("0x0." + std::string(100000, '0') + "1p400003");
}

TEST(Parse, LongHalfwayDigitStrings) {
    // The exact midpoint between two neighbours, and the same moved by one in
    // the last place, need all their digits to round right.
    Rng rng(0x5EED0203);
    for (int i = 0; i < kHalfwayCases && !HasFatalFailure(); ++i) {
        std::uint64_t v = make_value(false, interesting_exponent(rng), interesting_fraction(rng));
        if (v >= 0x7FEFFFFFFFFFFFFFULL) continue;
        // midpoint = v + half ulp, printed exactly with %.800e
        double lo = std::bit_cast<double>(v), hi = std::bit_cast<double>(v + 1);
        long double mid = (static_cast<long double>(lo) + static_cast<long double>(hi)) / 2;
        char buf[1200];
        std::snprintf(buf, sizeof buf, "%.900Le", mid);
        std::string exact = buf;
        check_parse(exact);
        std::size_t epos = exact.find('e');
        std::string mantissa = exact.substr(0, epos), exponent = exact.substr(epos);
        std::size_t last = mantissa.find_last_not_of('0');
        std::string trimmed = mantissa.substr(0, last + 1);
        check_parse(trimmed + exponent);
        check_parse(trimmed + "0000000000000000000000000001" + exponent);
        std::string down = trimmed;
        // Lower the last significant digit by one (it is never 0 after trimming).
        if (down.back() != '.') {
            --down.back();
            check_parse(down + "999999999999" + exponent);
        }
    }
}

TEST(Parse, RandomNumbersAgreeWithStrtod) {
    Rng rng(0x5EED0204);
    char buf[64];
    for (long i = 0; i < kCases && !HasFatalFailure(); ++i) {
        std::uint64_t v =
            (i & 1) ? rng.next() : make_value(rng.below(2), interesting_exponent(rng), interesting_fraction(rng));
        double x = std::bit_cast<double>(v);
        switch (rng.below(4)) {
            case 0: std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(rng.below(20)), x); break;
            case 1: std::snprintf(buf, sizeof buf, "%.17g", x); break;
            case 2: std::snprintf(buf, sizeof buf, "%a", x); break;
            default: {
                // Random digits with a random point and exponent.
                std::string s;
                unsigned n = 1 + rng.below(30);
                for (unsigned k = 0; k < n; ++k) s += static_cast<char>('0' + rng.below(10));
                s.insert(rng.below(n + 1), ".");
                s += "e" + std::to_string(static_cast<int>(rng.below(700)) - 350);
                std::snprintf(buf, sizeof buf, "%s", s.c_str());
            }
        }
        check_parse(buf);
    }
}

TEST(Parse, FlagsForOverflowUnderflowAndInexact) {
    struct Case {
        const char* text;
        unsigned flags;
    };
    const Case cases[] = {{"1e400", sf::overflow | sf::inexact},
                          {"1e-400", sf::underflow | sf::inexact},
                          {"1e-310", sf::underflow | sf::inexact},
                          {"0.1", sf::inexact},
                          {"0.5", 0},
                          {"0x1p-1074", 0},
                          {"123", 0}};
    for (const Case& c : cases) {
        sf::thread_flags() = 0;
        sf::parse_decimal(c.text, nullptr);
        EXPECT_EQ(sf::thread_flags(), c.flags) << c.text;
    }
}

}  // namespace

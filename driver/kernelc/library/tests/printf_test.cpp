// The printf family against the host's printf where the two agree, and the
// rules of their own: I64, size letters, doubles for %d, unknown letters,
// missing arguments, the destinations.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "harness.h"

namespace tarnwick::kernelc::library::testing {
namespace {

template <class... T>
std::string host_format(const char* format, T... values) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, values...);
    return buf;
}

struct Case {
    std::string kc_format;  // the Kernel C format
    std::string kc_args;    // its argument list as Kernel C text
    std::string expected;   // what the host's printf gives for the same value
};

TEST(Printf, AgreesWithTheHost) {
    const std::int64_t two40 = std::int64_t(1) << 40;
    const Case cases[] = {
        {"%I64d", "1099511627776", host_format("%" PRId64, two40)},
        {"%i64x", "-1i64", host_format("%" PRIx64, std::int64_t(-1))},
        {"%-20I64u|", "12345678901i64", host_format("%-20" PRIu64 "|", std::uint64_t(12345678901))},
        {"%5.2f", "3.14159", host_format("%5.2f", 3.14159)},
        {"%-8.3e|", "-0.000123", host_format("%-8.3e|", -0.000123)},
        {"%+g %G", "100000.0, 1e-10", host_format("%+g %G", 100000.0, 1e-10)},
        {"%#x %#o %X", "255, 8, 48879", host_format("%#x %#o %X", 255, 8, 48879)},
        {"%08d|%-6d|% d", "-42, 7, 3", host_format("%08d|%-6d|% d", -42, 7, 3)},
        {"%.3d %.0d|", "5, 0", host_format("%.3d %.0d|", 5, 0)},
        {"%ld %hd %lu", "-5, 12, 7", host_format("%ld %hd %lu", -5L, short(12), 7UL)},
        {"%u", "-1", host_format("%u", 4294967295U)},
        {"%c%c|%3c", "'a', 98, 'z'", host_format("%c%c|%3c", 'a', 98, 'z')},
        {"%s|%5s|%-5s|%.2s", "\"abc\", \"ab\", \"ab\", \"xyz\"",
         host_format("%s|%5s|%-5s|%.2s", "abc", "ab", "ab", "xyz")},
        {"%*d|%-*d|%.*f", "4, 1, 3, 2, 2, 1.005", host_format("%*d|%-*d|%.*f", 4, 1, 3, 2, 2, 1.005)},
        {"100%%", "0", "100%"},
        {"%e", "1e300 * 1e10", host_format("%e", 1e300 * 1e10)},
    };
    std::string program = "#include <stdio.h>\nint main() {\n";
    std::string expected;
    for (const Case& c : cases) {
        program += "  printf(\"" + c.kc_format + "\\n\", " + c.kc_args + ");\n";
        expected += c.expected + "\n";
    }
    program += "  return 0;\n}\n";
    Outcome o = run(program);
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, expected);
}

TEST(Printf, KernelCRules) {
    struct Own {
        const char* call;
        const char* expected;
    };
    const Own cases[] = {
        // A double under an integer conversion is truncated toward zero.
        {"printf(\"%d %d\", 3.99, -2.7)", "3 -2"},
        // An int under I64 is widened; a long conversion of an int prints it.
        {"printf(\"%I64d %ld\", -7, 9)", "-7 9"},
        // An unknown letter prints nothing and takes no argument.
        {"printf(\"[%q]%d\", 5)", "[]5"},
        // Only the call's own arguments are formatted: missing ones are 0.
        {"printf(\"%d %d %s|\", 1)", "1 0 (null)|"},
        {"printf(\"%d\")", "0"},
    };
    for (const Own& c : cases) {
        SCOPED_TRACE(c.call);
        Outcome o =
            run(std::string(
                    "#include <stdio.h>\nint f(int a, int b) { return a + b; }\nint main() { int x; x = f(11, 22); ") +
                c.call + "; return 0; }");
        ASSERT_EQ(o.result.error, 0) << o.result.message;
        EXPECT_EQ(o.output, c.expected);
    }
}

TEST(Printf, ResultsAndDestinations) {
    Outcome o = run(R"(#include <stdio.h>
int main() {
  char buf[32]; int n; int m;
  n = sprintf(buf, "%05d-%s", 42, "ok");
  m = printf("%s|", buf);
  printf("%d %d %d", n, m, fprintf(stdout, "%c", 'x'));
  return 0;
})");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "00042-ok|x8 9 1");
}

TEST(Printf, LongTextIsDeliveredWhole) {
    // Text beyond the 1023 characters of the format buffer is neither cut nor
    // written past any buffer.
    Outcome o = run(R"(#include <stdio.h>
int main() {
  char buf[3000];
  printf("%d", sprintf(buf, "%1500d|%-1400s|", 7, "x"));
  return 0;
})");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "2902");
}

}  // namespace
}  // namespace tarnwick::kernelc::library::testing

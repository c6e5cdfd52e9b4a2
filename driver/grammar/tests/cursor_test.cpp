// Number scanners and the message formatter.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "driver/grammar/cursor.h"
#include "driver/grammar/report.h"

namespace tarnwick::grammar {
namespace {

using namespace std::string_view_literals;

// Selects the scanner a case runs; the test's switch maps each value to one function.
enum class Scanner { hex64, dec64, hex32, dec32, bracketed64, bracketed32 };

struct ScanCase {
    Scanner scanner;
    std::string_view text;
    bool ok;
    std::uint64_t value;
    std::size_t stop;  // cursor position afterwards
};

// Overflow drops high digits instead of failing: in the seventeen-digit hex row the first F is
// shifted out, and 2^32 + 1 read as a 32-bit decimal leaves 1.
const ScanCase kScans[] = {
    {Scanner::hex64, "1fA0)", true, 0x1FA0, 4},
    {Scanner::hex64, "FFFFFFFFFFFFFFFF1", true, 0xFFFFFFFFFFFFFFF1, 17},  // wraps, no overflow check
    {Scanner::hex64, "G1", false, 0, 0},
    {Scanner::hex64, "", false, 0, 0},
    {Scanner::dec64, "18446744073709551616", true, 0, 20},  // 2^64 wraps to 0
    {Scanner::dec64, "0042x", true, 42, 4},
    {Scanner::dec64, "A", false, 0, 0},
    {Scanner::hex32, "123456789", true, 0x23456789, 9},  // low 32 bits kept
    {Scanner::dec32, "4294967297", true, 1, 10},
    {Scanner::bracketed64, "(1F)", true, 0x1F, 4},
    {Scanner::bracketed64, "{31}z", true, 31, 4},
    {Scanner::bracketed64, "{1F}", false, 0, 0},
    {Scanner::bracketed64, "(1F}", false, 0, 0},
    {Scanner::bracketed64, "X1F)", false, 0, 0},  // only ( and { open a number
    {Scanner::bracketed64, "(", false, 0, 0},
    {Scanner::bracketed64, "", false, 0, 0},
    {Scanner::bracketed32, "(100000001)", true, 1, 11},
};

TEST(Cursor, ScannersAccumulateAndStopAtTheFirstNonDigit) {
    for (const ScanCase& c : kScans) {
        SCOPED_TRACE(std::string(c.text));
        Cursor cursor(c.text);
        std::uint64_t v64 = 0xDEAD;
        std::uint32_t v32 = 0xDEAD;
        bool ok = false;
        switch (c.scanner) {
            case Scanner::hex64: ok = scan_hex64(cursor, v64); break;
            case Scanner::dec64: ok = scan_dec64(cursor, v64); break;
            case Scanner::hex32:
                ok = scan_hex32(cursor, v32);
                v64 = v32;
                break;
            case Scanner::dec32:
                ok = scan_dec32(cursor, v32);
                v64 = v32;
                break;
            case Scanner::bracketed64: ok = scan_bracketed64(cursor, v64); break;
            case Scanner::bracketed32:
                ok = scan_bracketed32(cursor, v32);
                v64 = v32;
                break;
        }
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(v64, c.value);
            EXPECT_EQ(cursor.position(), c.stop);
        } else {
            EXPECT_EQ(v64, 0xDEADu) << "a failed scan must not store a value";
            if (c.scanner != Scanner::bracketed64 && c.scanner != Scanner::bracketed32) {
                EXPECT_EQ(cursor.position(), 0u);
            }
        }
    }
}

TEST(Cursor, ShowsCodeZeroAtTheEndAndNeverStepsPastIt) {
    Cursor c("A"sv);
    EXPECT_EQ(c.take(), 'A');
    EXPECT_TRUE(c.at_end());
    EXPECT_EQ(c.peek(), '\0');
    EXPECT_EQ(c.take(), '\0');
    EXPECT_FALSE(c.accept('\0'));
    EXPECT_EQ(c.position(), 1u);
}

TEST(MessageFormat, ExpandsEachConversion) {
    struct Case {
        std::string_view format;
        std::vector<MessageArg> args;
        std::string_view expected;
    };
    const Case cases[] = {
        {"Not %c", {MessageArg::ch('X')}, "Not X"},
        {"Not %c", {MessageArg::ch('\0')}, "Not \0"sv},
        {"(%c) in", {MessageArg::ch('\0')}, "(\0) in"sv},
        {"less than %d units", {MessageArg::sig(-2147483647 - 1)}, "less than -2147483648 units"},
        {"size (%lxh) and (%lxh)", {MessageArg::num(0x1ABCDEF00), MessageArg::num(0)}, "size (1ABCDEF00h) and (0h)"},
        {"a %s value", {MessageArg::str("decimal")}, "a decimal value"},
        {"100%% %q", {MessageArg::num(1)}, "100% ?"},
        {"missing %d", {}, "missing "},
    };
    for (const Case& c : cases) {
        std::array<char, kMaxMessageLength> buf{};
        const std::size_t n = format_message(buf, c.format, c.args);
        EXPECT_EQ(std::string_view(buf.data(), n), c.expected) << c.format;
    }
}

TEST(MessageFormat, CutsAtTheBuffer) {
    std::array<char, 8> buf{};
    const MessageArg args[] = {MessageArg::str("a long string")};
    const std::size_t n = format_message(buf, "x%sy", args);
    EXPECT_EQ(std::string_view(buf.data(), n), "xa long ");
}

}  // namespace
}  // namespace tarnwick::grammar

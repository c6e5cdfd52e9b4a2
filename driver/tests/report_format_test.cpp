#include "driver/logging/report_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::driver {
namespace {

// Formats into an empty string, so max is the length of the whole result.
std::u16string fmt(std::string_view format, std::vector<ReportArg> args, std::size_t max = 254) {
    std::u16string out;
    format_report(out, format, args, max);
    return out;
}

struct Case {
    const char* format;
    std::vector<ReportArg> args;
    std::u16string expected;
};

TEST(ReportFormat, Conversions) {
    const char* null_text = nullptr;
    const std::vector<Case> cases = {
        {"plain text", {}, u"plain text"},
        {"%d|%i", {-5, 42}, u"-5|42"},
        {"%u", {-1}, u"4294967295"},
        {"%x", {0xC000009Du}, u"C000009D"},
        {"%lx", {0xabcu}, u"ABC"},
        {"%x", {0x123456789ull}, u"23456789"},  // 32-bit unless told
        {"%l64x", {0x123456789ull}, u"123456789"},
        {"%wx", {0x123456789ull}, u"123456789"},
        {"%l64d", {-5000000000ll}, u"-5000000000"},
        {"%d", {0x80000000u}, u"-2147483648"},
        {"%c%c", {'A', 'z'}, u"Az"},
        {"%s!", {"text"}, u"text!"},
        {"[%s]", {null_text}, u"[]"},
        {"%ws", {std::u16string_view(u"wide")}, u"wide"},
        {"%wZ", {CountedWideString{u"\\Device\\TRNWPdsk"}}, u"\\Device\\TRNWPdsk"},
        {"100%%", {}, u"100%"},
        {"[%5d]", {42}, u"[   42]"},
        {"[%-5d]", {42}, u"[42   ]"},
        {"[%05d]", {-42}, u"[-0042]"},
        {"[%08x]", {0xBEEFu}, u"[0000BEEF]"},
        {"[%3s]", {"ab"}, u"[ ab]"},
        {"%q %d", {7}, u"? 7"},  // unknown conversion
        {"%X", {1}, u"?"},       // upper-case X is not a conversion here
        {"%d %d", {1}, u"1 ?"},  // missing argument
        {"%d", {"text"}, u"?"},  // mismatched argument
        {"%Z", {"x"}, u"?"},     // Z only after w
        {"end%", {}, u"end"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt(c.format, c.args), c.expected) << c.format;
}

TEST(ReportFormat, WidthIsCutAt69) {
    EXPECT_EQ(fmt("%100d", {1}).size(), 69u);
    // The leading 0 is the padding flag and 69 the width: 68 zeros and the digit.
    EXPECT_EQ(fmt("%069d", {1}), std::u16string(68, u'0') + u"1");
}

TEST(ReportFormat, EightBitCharactersAreNotSignExtended) {
    // Where char is signed, a plain conversion would turn E9 into FFE9; each byte must become the
    // code unit of the same value.
    EXPECT_EQ(fmt("caf\xE9 %c %s", {'\xFC', "\xFF"}), u"caf\u00E9 \u00FC \u00FF");
    EXPECT_EQ(widen("\x80\x7F"), u"\u0080\u007F");
}

TEST(ReportFormat, OutputStopsAtTheLimit) {
    // Six units of the first string leave room for two of the second.
    EXPECT_EQ(fmt("%s%s", {"abcdef", "ghij"}, 8), u"abcdefgh");
    std::u16string out = u"xyz";
    // The limit counts what the string already holds: three units are there, so nothing is
    // appended.
    format_report(out, "more", {}, 3);
    EXPECT_EQ(out, u"xyz");
}

TEST(ReportFormat, Utf8ForHostLogs) {
    // Covers UTF-8 lengths of one to four bytes; the last character is a surrogate pair in UTF-16
    // and must be joined before encoding.
    EXPECT_EQ(to_utf8(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tarnwick::driver

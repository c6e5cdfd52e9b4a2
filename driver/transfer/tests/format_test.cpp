// The text formats and the offset mapping on their own, with master parts
// the real grammar parsed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/grammar/parse.h"
#include "driver/transfer/offset_map.h"
#include "driver/transfer/text_format.h"

namespace tarnwick::transfer {
namespace {

using grammar::MasterPart;

// Approves every access and turns any message from the parser into a test failure, so a mistyped
// name in a test can't go unnoticed.
struct Quiet final : grammar::ParseHooks {
    void report(std::string_view, int, std::uint32_t, std::string_view text) override { ADD_FAILURE() << text; }
    bool check_master_access(const grammar::Request&, const MasterPart&) override { return true; }
    bool vendor_check_master(const MasterPart&) override { return true; }
    platform::NTSTATUS vendor_control(std::uint32_t, std::uint32_t, std::uint32_t*) override { return 0; }
    std::int32_t clock_increment() override { return 100000; }
};

// Sends the options through the real grammar, behind a range that starts at A000h and is 100h
// bytes long. The part is returned as a copy because the request ends with this call; if there is
// none, a default part lets the test go on to report its failure.
MasterPart master(std::string_view options) {
    Quiet hooks;
    grammar::Request r;
    r.set_name(std::string("\\M\\sEa(a000#100)") + std::string(options));
    EXPECT_EQ(grammar::open_name(r, hooks), grammar::OpenNameResult::accepted) << options;
    return r.master() ? *r.master() : MasterPart{};
}

// The data must begin with the first byte of the cell or line that file_offset falls in, because
// the VME offset is rounded down to that point. `room` limits the output and so the length of the
// result.
std::string text_of(const MasterPart& m, std::uint64_t file_offset, std::vector<std::uint8_t> data, std::size_t room) {
    std::vector<std::byte> out(room);
    const std::size_t n = format_text(m, file_offset, file_to_vme(file_offset, m, false), data, out);
    return {reinterpret_cast<const char*>(out.data()), n};
}

TEST(TextFormat, Cells) {
    struct Case {
        const char* format;
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // Bytes are in little-endian order, so EF BE prints as BEEF. Values are right-aligned in a
    // fixed column: two digits a byte in hex, the longest unsigned value in decimal, and one more
    // place when signed, which makes 3 for D1 and 4 for S1. With R9, three cells of 3 characters
    // fill a row and the last separator becomes the line break.
    const Case cases[] = {
        {"f(H2C)", {0xEF, 0xBE}, "BEEF, "},
        {"f(H2C)", {0x05, 0x00}, "   5, "},
        {"f(S1)", {0xFF}, "  -1"},
        {"f(S1S)", {0x80, 0x7F}, "-128  127 "},
        {"f(D1C)", {0xFF, 0x00}, "255,   0, "},
        {"f(D2)", {0x39, 0x30}, "12345"},
        {"f(S4)", {0xFE, 0xFF, 0xFF, 0xFF}, "         -2"},
        {"f(D8S)", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "18446744073709551615 "},
        {"f(S8)", {0, 0, 0, 0, 0, 0, 0, 0x80}, " -9223372036854775808"},
        {"f(H8)", {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}, "FEDCBA9876543210"},
        // Row breaks replace the separator of the cell that ends a row.
        {"f(H1SR9)", {1, 2, 3, 4}, " 1  2  3\n 4 "},
        {"f(H1CR8)", {1, 2, 3}, " 1,  2\r\n 3, "},
        // A short last cell uses the bytes there are.
        {"f(H2)", {0x34, 0x12, 0x56}, "1234  56"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(text_of(master(c.format), 0, c.bytes, 100), c.text);
    }
}

// Each cell is 6 characters: four digits, a comma and a space. A start in the middle of a cell
// must give the same characters as skipping the front of the full text.
TEST(TextFormat, StartsInsideACellAndStopsAtTheLength) {
    const MasterPart m = master("f(H2C)");
    // Offset 8 is column 2 of cell 1; the data starts with that cell.
    EXPECT_EQ(text_of(m, 8, {0x34, 0x12, 0x78, 0x56}, 3), "34,");
    // Offset 11 is the last column of cell 1, so its space comes first and cell 2 follows.
    EXPECT_EQ(text_of(m, 11, {0x34, 0x12, 0x78, 0x56}, 5), " 5678");
}

TEST(TextFormat, PrettyLine) {
    const MasterPart m = master("f(P)");
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<std::uint8_t>(i < 8 ? 'A' + i : (i == 8 ? 0xFF : i)));
    const std::string line = text_of(m, 0, bytes, 81);
    EXPECT_EQ(line, "0x0000A000:41 42 43 44 45 46 47 48 | FF 09 0A 0B 0C 0D 0E 0F*ABCDEFGH|........*\r\n");
    ASSERT_EQ(line.size(), 81u);
    // Data that begins inside a line leaves the bytes before it blank.
    {
        std::vector<std::byte> out(81);
        const std::vector<std::uint8_t> tail = {0x61, 0x62};
        ASSERT_EQ(format_text(m, 0, 0x0E, tail, out), 81u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), 81),
                  "0x0000A000:                        |                   61 62*        |      ab*\r\n");
    }
    // A short line leaves the missing bytes blank.
    EXPECT_EQ(text_of(m, 0, {0x30, 0x31}, 81),
              "0x0000A000:30 31                   |                        *01      |        *\r\n");
    // Below a blank every byte shows as a dot; the blank shows as itself.
    EXPECT_EQ(text_of(m, 0, {0x1F, 0x20, 0x7E}, 81),
              "0x0000A000:1F 20 7E                |                        *. ~     |        *\r\n");
}

TEST(TextParse, CellsAndCarriedPartialValue) {
    const MasterPart m = master("f(H2C)");
    grammar::FormatLayout state = m.layout;
    auto parse = [&](std::uint64_t offset, std::string_view text, std::size_t room) {
        std::vector<std::uint8_t> out(room);
        const ParseResult r =
            parse_text(m, state, offset, std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()), out);
        out.resize(r.produced);
        return std::make_pair(r.consumed, out);
    };
    EXPECT_EQ(parse(0, "BEEF,    5, ", 4),
              std::make_pair(std::size_t{12}, std::vector<std::uint8_t>{0xEF, 0xBE, 5, 0}));
    // Two digits now, two in the next write.
    EXPECT_EQ(parse(0, "12", 2).second, std::vector<std::uint8_t>{});
    EXPECT_TRUE(state.partial_present);
    EXPECT_EQ(parse(2, "34, ", 2).second, (std::vector<std::uint8_t>{0x34, 0x12}));
    EXPECT_FALSE(state.partial_present);
    // No room for a completed cell: the completing character stays unread.
    EXPECT_EQ(parse(0, "ABCD, ", 1).first, 3u);

    const MasterPart s = master("f(S2S)");
    grammar::FormatLayout sstate = s.layout;
    std::vector<std::uint8_t> out(4);
    const std::string_view text = "    -2  +300 ";
    const ParseResult r =
        parse_text(s, sstate, 0, std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()), out);
    EXPECT_EQ(r.produced, 4u);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xFE, 0xFF, 0x2C, 0x01}));
}

TEST(OffsetMap, SeekModes) {
    struct Case {
        const char* options;
        std::uint32_t offset, length, done_before;
        bool accepted;
        platform::NTSTATUS status;
        std::uint64_t vme_start, vme_count;
    };
    using platform::STATUS_END_OF_FILE;
    using platform::STATUS_SUCCESS;
    const Case cases[] = {
        {"", 0x80, 0x200, 0, true, STATUS_SUCCESS, 0x80, 0x80},  // cut at the range end
        {"", 0x100, 0x10, 0, true, STATUS_END_OF_FILE, 0, 0},    // past the end
        {"", 0x100, 0x10, 4, true, STATUS_SUCCESS, 0, 0},        // past the end after some bytes
        {"", 0x10, 0, 0, true, STATUS_SUCCESS, 0, 0},            // nothing asked
        {"wZ", 0, 1, 0, true, STATUS_SUCCESS, 0, 1},             // reads still allowed
        {"p(rN)", 0, 1, 0, false, STATUS_SUCCESS, 0, 0},         // no reads for this open
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const MasterPart m = master(c.options);
        TransferRecord t;
        t.file_offset = c.offset;
        t.length = c.length;
        t.end_offset = c.length ? c.offset + c.length - 1 : c.offset;
        const MapResult r = map_range(m, t, c.done_before);
        EXPECT_EQ(r.accepted, c.accepted);
        if (!r.accepted) continue;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(t.vme_count, c.vme_count);
        if (c.vme_count) {
            EXPECT_EQ(t.vme_start, c.vme_start);
        }
    }
}

TEST(OffsetMap, NoPassLeavesTheRange) {
    // Every seek mode, offsets before, inside and far beyond the range, long
    // and short: the VME part always stays inside [0, length).  In W mode a
    // pass wraps, so it is never empty (an empty read looks like end of file),
    // also when it starts exactly at the range length.
    for (const char* a : {"a(a000#100)", "a(Wa000#100)", "a(Za000#100)"}) {
        const bool wraps = a[2] == 'W';
        for (const char* f : {"f(B)", "f(P)", "f(H2C)", "f(D1)"}) {
            Quiet hooks;
            grammar::Request r;
            r.set_name(std::string("\\M\\sE") + a + f);
            ASSERT_EQ(grammar::open_name(r, hooks), grammar::OpenNameResult::accepted);
            const MasterPart& m = *r.master();
            for (std::uint32_t offset : {0u, 7u, 0x80u, 0xFFu, 0x100u, 0x517u, 0x12345u}) {
                for (std::uint32_t length : {1u, 81u, 0x100u, 0x1000u}) {
                    TransferRecord t;
                    t.file_offset = offset;
                    t.length = length;
                    t.end_offset = offset + length - 1;
                    const MapResult res = map_range(m, t, 0);
                    ASSERT_TRUE(res.accepted);
                    if (wraps) {
                        EXPECT_NE(t.vme_count, 0u) << a << f << " at " << offset << " len " << length;
                    }
                    if (t.vme_count == 0) continue;
                    EXPECT_LT(t.vme_end, m.length) << a << f << " at " << offset << " len " << length;
                    EXPECT_EQ(t.vme_count, t.vme_end - t.vme_start + 1);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarnwick::transfer

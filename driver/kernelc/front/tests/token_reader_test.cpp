#include "front/token_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "front/tokeniser.h"
#include "token_bytes.h"

namespace tarnwick::kernelc::front {
namespace {

using testing::Bytes;

TEST(TokenReader, PassesOverInsignificantTokensAndTracksThePosition) {
    const std::vector<std::uint8_t> s = Bytes()
                                            .pos(0, 1)
                                            .code(' ')
                                            .code('5')
                                            .code('6')
                                            .code('7')
                                            .ident(9)
                                            .pos(2, 30)
                                            .i32('$', 0)
                                            .code(' ')
                                            .i64('k', 0x1122334455667788ull)
                                            .str("hi")
                                            .chr('q')
                                            .f64(2.5)
                                            .pos(0, 4)
                                            .end()
                                            .v;
    Position position;
    TokenReader r(s, position);
    EXPECT_EQ(r.code(), 'Y');
    EXPECT_EQ(r.i32(), 9);
    EXPECT_EQ(position.line, 1);
    r.advance();
    EXPECT_EQ(r.code(), 'k');
    EXPECT_EQ(r.i64(), 0x1122334455667788LL);
    EXPECT_EQ(position.file_index, 2);
    EXPECT_EQ(position.line, 30);
    r.advance();
    EXPECT_EQ(r.code(), 'S');
    EXPECT_EQ(r.string(), "hi");
    r.advance();
    EXPECT_EQ(r.code(), 'C');
    EXPECT_EQ(r.u8(), 'q');
    r.advance();
    EXPECT_EQ(r.code(), 'F');
    EXPECT_EQ(std::bit_cast<double>(r.f64_bits()), 2.5);
    r.advance();
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(position.line, 4);
    const std::size_t end = r.offset();
    r.advance();  // stays on the end
    EXPECT_EQ(r.offset(), end);
    EXPECT_EQ(r.next_offset(), s.size());
}

TEST(TokenReader, SeeksToTokenBoundaries) {
    FrontContext ctx;
    std::vector<std::uint8_t> s(256);
    s.resize(tokenise(ctx, s, "\n/*0:1*/a=1;\n/*0:2*/b=2;"));
    Position position;
    TokenReader r(s, position);
    r.advance();
    r.advance();
    const std::size_t at_one = r.offset();
    EXPECT_EQ(r.code(), 'I');
    while (r.code() != 'Y' || r.i32() != 2) r.advance();
    EXPECT_EQ(position.line, 2);
    r.seek(at_one);
    EXPECT_EQ(r.code(), 'I');
    EXPECT_EQ(r.i32(), 1);
    r.seek(0);
    EXPECT_EQ(r.code(), 'Y');
    EXPECT_EQ(position.line, 1);  // passed the first marker again
}

TEST(TokenReader, ADamagedStreamEndsWithoutReadingPastIt) {
    const std::vector<std::vector<std::uint8_t>> streams = {
        {},
        {'Y', 1, 0},    // operand cut short
        {'S', 9, 'a'},  // string longer than the stream
        {'S', 1, 0},    // impossible length
        {'#', 0, 1, 0},
        {'Z'},
    };
    for (const auto& s : streams) {
        Position position;
        TokenReader r(s, position);
        EXPECT_TRUE(r.at_end());
        r.advance();
        EXPECT_TRUE(r.at_end());
    }
}

TEST(TokenSize, CoversEveryOperandToken) {
    struct Case {
        std::vector<std::uint8_t> token;
    };
    const Case cases[] = {
        {Bytes().pos(1, 2).v},   {Bytes().str("abc").v},  {Bytes().chr('x').v},    {Bytes().f64(1.0).v},
        {Bytes().i32('I', 1).v}, {Bytes().i32('J', 1).v}, {Bytes().i64('k', 1).v}, {Bytes().i32('Y', 1).v},
        {Bytes().i32('A', 1).v}, {Bytes().i32('H', 1).v}, {Bytes().i32('$', 1).v}, {Bytes().i32('D', 1).v},
        {Bytes().end().v},       {Bytes().code(';').v},   {Bytes().code(0xAB).v},
    };
    for (const Case& c : cases) EXPECT_EQ(token_size(c.token, 0), c.token.size()) << c.token[0];
}

}  // namespace
}  // namespace tarnwick::kernelc::front

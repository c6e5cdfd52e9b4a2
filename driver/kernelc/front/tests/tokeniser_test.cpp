#include "front/tokeniser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/preprocessor.h"
#include "token_bytes.h"

namespace tarnwick::kernelc::front {
namespace {

using testing::Bytes;

std::vector<std::uint8_t> tokens(FrontContext& ctx, std::string_view text, TokeniseMode mode = TokeniseMode::program,
                                 std::size_t capacity = 98304) {
    std::vector<std::uint8_t> out(capacity);
    out.resize(tokenise(ctx, out, text, mode));
    return out;
}

std::vector<std::uint8_t> tokens(std::string_view text) {
    FrontContext ctx;
    return tokens(ctx, text);
}

int error_of(std::string_view text, std::size_t capacity = 98304) {
    FrontContext ctx;
    try {
        tokens(ctx, text, TokeniseMode::program, capacity);
    } catch (const KcError& e) {
        return e.number;
    }
    return 0;
}

TEST(Tokeniser, SmallStatements) {
    struct Case {
        std::string text;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"x+=1", Bytes().ident(1).code(0xAB).integer(1).end().v},
        {"\"a\tb\"", Bytes().str("a\tb").end().v},
        {"\"a\\tb\"", Bytes().str("a\tb").end().v},
        {"\"\"", Bytes().str("").end().v},
        {"\"nul\\0in\"", Bytes().str(std::string_view("nul\0in", 6)).end().v},
        {"\"open", Bytes().str("open").end().v},  // ends with the text
        // Adjacent literals are one; a literal continued on a later line
        // leaves its position after it.
        {"\"con\" \"cat\"", Bytes().str("concat").end().v},
        {"\"a\"\n/*0:7*/ \"b\";", Bytes().str("ab").pos(0, 7).code(';').end().v},
        {"\"a\"\n/*0:7*/;", Bytes().str("a").pos(0, 7).code(';').end().v},
        {"a<<=b>>=c", Bytes().ident(1).code(0xCC).ident(2).code(0xD2).ident(3).end().v},
        {"p->q", Bytes().ident(1).code('_').ident(2).end().v},
        {"a=b==c", Bytes().ident(1).code('=').ident(2).code('q').ident(3).end().v},
        {"f(...)", Bytes().i32('A', 1).codes("(s)").end().v},
        {"s.t", Bytes().ident(1).code('.').ident(2).end().v},
        {"x = 'a' + '\\n' + '\\101' + '\\\\' + '\\'' + 'ab'", Bytes()
                                                                  .ident(1)
                                                                  .code('=')
                                                                  .chr('a')
                                                                  .code('+')
                                                                  .chr(10)
                                                                  .code('+')
                                                                  .chr('A')
                                                                  .code('+')
                                                                  .chr('\\')
                                                                  .code('+')
                                                                  .chr('\'')
                                                                  .code('+')
                                                                  .chr('a')
                                                                  .end()
                                                                  .v},
        {"short signed unsigned", Bytes().ident(1).ident(2).ident(3).end().v},
        {"  \t\x89 ", Bytes().end().v},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

TEST(Tokeniser, KeywordsHaveTheirCodes) {
    struct Case {
        std::string_view word;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"__int64", 'j'},  {"auto", '5'},     {"break", 'b'},  {"case", 'c'},   {"char", '1'},     {"const", 'N'},
        {"continue", 'x'}, {"default", 'd'},  {"do", 'W'},     {"double", '9'}, {"else", 'e'},     {"enum", 'E'},
        {"extern", '6'},   {"float", '8'},    {"for", 'f'},    {"goto", 'G'},   {"if", 'i'},       {"int", '2'},
        {"long", '4'},     {"register", '7'}, {"return", 'r'}, {"sizeof", 'z'}, {"static", '3'},   {"struct", 'v'},
        {"switch", 'h'},   {"typedef", 't'},  {"union", 'u'},  {"void", 'V'},   {"volatile", 'B'}, {"while", 'w'},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.word), Bytes().code(c.code).end().v) << c.word;
    EXPECT_EQ(tokens("Int"), Bytes().ident(1).end().v);  // case-sensitive
}

TEST(Tokeniser, OperatorsAndPunctuation) {
    struct Case {
        std::string_view text;
        std::vector<std::uint8_t> codes;
    };
    const Case cases[] = {
        {"!= && ++ -- -> << <= == >= >> || ...", {'n', 'a', 'p', 'm', '_', 'L', 'l', 'q', 'g', 'R', 'o', 's'}},
        {"( ) , : ; < > ? [ ] { } ! ~ . =",
         {'(', ')', ',', ':', ';', '<', '>', '?', '[', ']', '{', '}', '!', '~', '.', '='}},
        {"+ - * / % & | ^", {'+', '-', '*', '/', '%', '&', '|', '^'}},
        {"+= -= *= /= %= &= |= ^= <<= >>=", {0xAB, 0xAD, 0xAA, 0xAF, 0xA5, 0xA6, 0xFC, 0xDE, 0xCC, 0xD2}},
        {"a---b", {}},  // checked below: -- then -
    };
    for (const Case& c : cases) {
        if (c.codes.empty()) continue;
        std::vector<std::uint8_t> expected = c.codes;
        expected.push_back('Z');
        expected.push_back(0);
        EXPECT_EQ(tokens(c.text), expected) << c.text;
    }
    EXPECT_EQ(tokens("a---b"), Bytes().ident(1).code('m').code('-').ident(2).end().v);
    for (std::uint8_t code : {0xAB, 0xAD, 0xAA, 0xAF, 0xA5, 0xA6, 0xFC, 0xDE, 0xCC, 0xD2}) {
        EXPECT_TRUE(tok::is_compound_assign(code)) << int(code);
    }
    EXPECT_FALSE(tok::is_compound_assign('='));
}

TEST(Tokeniser, Constants) {
    struct Case {
        std::string_view text;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"10", Bytes().integer(10).end().v},
        {"017", Bytes().integer(15).end().v},
        {"0x1F", Bytes().integer(31).end().v},
        {"0xFFFFFFFF", Bytes().integer(-1).end().v},
        {"10L", Bytes().i32('J', 10).end().v},
        {"3000000000", Bytes().i64('k', 3000000000ull).end().v},  // the first type that holds it
        {"10000000000", Bytes().i64('k', 10000000000ull).end().v},
        {"5i64", Bytes().i64('k', 5).end().v},
        {"1.5", Bytes().f64(1.5).end().v},
        {".25", Bytes().f64(0.25).end().v},
        {"1e3", Bytes().f64(1000.0).end().v},
        {"2.5E-1", Bytes().f64(0.25).end().v},
        {"1.0f", Bytes().f64(1.0).end().v},
        {"x[3]", Bytes().ident(1).code('[').integer(3).code(']').end().v},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

TEST(Tokeniser, PositionMarkersBecomeTokensAndMoveThePosition) {
    FrontContext ctx;
    EXPECT_EQ(tokens(ctx, "\n/*3:42*/x\n/*0:7*/y\nz"), Bytes().pos(3, 42).ident(1).pos(0, 7).ident(2).ident(3).end().v);
    EXPECT_EQ(ctx.position.file_index, 0);
    EXPECT_EQ(ctx.position.line, 7);
    // Errors report the position of the marker before them.
    try {
        tokens(ctx, "\n/*2:9*/a\n/*2:10*/`");
        FAIL();
    } catch (const KcError& e) {
        EXPECT_EQ(e.number, 10);
        EXPECT_EQ(e.file_index, 2);
        EXPECT_EQ(e.line, 10);
    }
}

TEST(Tokeniser, FunctionNamesAtFileLevel) {
    FrontContext ctx;
    ctx.builtin = [](std::string_view name) { return name == "printf" ? 7 : 0; };
    const auto out = tokens(ctx,
                            "int printf();int f(int a);int f(int a){return g(a)+f(a);}"
                            "int main(){return f(1);}");
    const Bytes expected = Bytes()
                               .code('2')
                               .i32('A', 1)
                               .codes("();")  // printf: new entry 0
                               .code('2')
                               .i32('A', 2)
                               .code('(')
                               .code('2')
                               .ident(3)
                               .codes(");")  // f: entry 1
                               .code('2')
                               .i32('H', 1)
                               .code('(')
                               .code('2')
                               .ident(3)
                               .code(')')
                               .code('{')
                               .code('r')
                               .ident(4)
                               .code('(')
                               .ident(3)
                               .code(')')
                               .code('+')
                               .i32('H', 1)
                               .code('(')
                               .ident(3)
                               .codes(");}")
                               .code('2')
                               .i32('A', 5)
                               .codes("(){")
                               .code('r')
                               .i32('H', 1)
                               .code('(')
                               .integer(1)
                               .codes(");}")
                               .end();
    EXPECT_EQ(out, expected.v);
    ASSERT_EQ(ctx.functions.size(), 3u);
    EXPECT_EQ(ctx.functions[0].builtin, 7);
    EXPECT_EQ(ctx.functions[1].identifier, 2);
    EXPECT_FALSE(ctx.functions[1].is_main);
    EXPECT_TRUE(ctx.functions[2].is_main);
    EXPECT_EQ(ctx.identifiers.name(4), "g");
}

TEST(Tokeniser, FunctionNameAndItsParenthesisOnDifferentLines) {
    FrontContext ctx;
    EXPECT_EQ(tokens(ctx, "\n/*0:1*/int main\n/*0:2*/(){}"),
              Bytes().pos(0, 1).code('2').i32('A', 1).pos(0, 2).codes("(){}").end().v);
}

TEST(Tokeniser, LabelsOnlyWhereAStatementStarts) {
    FrontContext ctx;
    const auto out = tokens(ctx,
                            "void f(){a: x = c ? a : b; switch(x){case RED: break; default: y: ;}"
                            " z = c ? p ? q : r : s; if (x) done: ; goto a;}");
    // Names: f 1, a 2, x 3, c 4, b 5, RED 6, y 7, z 8, p 9, q 10, r 11, s 12, done 13.
    const Bytes expected = Bytes()
                               .code('V')
                               .i32('A', 1)
                               .codes("(){")
                               .i32('$', 0)
                               .ident(3)
                               .code('=')
                               .ident(4)
                               .code('?')
                               .ident(2)
                               .code(':')
                               .ident(5)
                               .code(';')
                               .code('h')
                               .code('(')
                               .ident(3)
                               .codes("){")
                               .code('c')
                               .ident(6)
                               .code(':')
                               .code('b')
                               .code(';')
                               .code('d')
                               .code(':')
                               .i32('$', 1)
                               .codes(";}")
                               .ident(8)
                               .code('=')
                               .ident(4)
                               .code('?')
                               .ident(9)
                               .code('?')
                               .ident(10)
                               .code(':')
                               .ident(11)
                               .code(':')
                               .ident(12)
                               .code(';')
                               .code('i')
                               .code('(')
                               .ident(3)
                               .code(')')
                               .i32('$', 2)
                               .code(';')
                               .code('G')
                               .ident(2)
                               .codes(";}")
                               .end();
    EXPECT_EQ(out, expected.v);
    ASSERT_EQ(ctx.labels.size(), 3u);
    EXPECT_EQ(ctx.labels[0].identifier, 2);
    EXPECT_EQ(ctx.labels[1].identifier, 7);
    EXPECT_EQ(ctx.labels[2].identifier, 13);
    for (std::size_t i = 0; i < ctx.labels.size(); ++i) {
        const std::uint32_t offset = ctx.labels[static_cast<std::int32_t>(i)].offset;
        ASSERT_GE(offset, 5u);
        EXPECT_EQ(out[offset - 5], '$');  // the label's position is just after its token
        EXPECT_EQ(get_i32(&out[offset - 4]), static_cast<std::int32_t>(i));
        EXPECT_EQ(ctx.labels[static_cast<std::int32_t>(i)].function, 0);
    }
}

TEST(Tokeniser, LabelsBelongToTheFunctionBeingDefined) {
    FrontContext ctx;
    tokens(ctx, "void g(); void h(){ L: ; } void g(){ L: ; }");
    ASSERT_EQ(ctx.labels.size(), 2u);
    EXPECT_EQ(ctx.labels[0].function, 1);  // h
    EXPECT_EQ(ctx.labels[1].function, 0);  // g, defined after its prototype
}

TEST(Tokeniser, FragmentsEnterNoFunctionsOrLabels) {
    FrontContext ctx;
    tokens(ctx, "int main(){}");
    EXPECT_EQ(
        tokens(ctx, "return main(1,(char**)2);", TokeniseMode::fragment),
        Bytes().code('r').i32('H', 0).code('(').integer(1).code(',').codes("(1**)").integer(2).codes(");").end().v);
    EXPECT_EQ(tokens(ctx, "other(3) ? a: b", TokeniseMode::fragment),
              Bytes().ident(2).code('(').integer(3).code(')').code('?').ident(3).code(':').ident(4).end().v);
    EXPECT_EQ(ctx.functions.size(), 1u);
    EXPECT_EQ(ctx.labels.size(), 0u);
    // The call line fits the 80 bytes the interpreter gives it.
    EXPECT_LE(tokens(ctx, "return main(1,(char**)4294967295);", TokeniseMode::fragment, 80).size(), 80u);
}

TEST(Tokeniser, Errors) {
    struct Case {
        std::string text;
        int error;
    };
    std::string many_names;
    for (int i = 0; i < 1025; ++i) many_names += "n" + std::to_string(i) + ";";
    std::string many_functions;
    for (int i = 0; i < 201; ++i) many_functions += "int f" + std::to_string(i) + "();";
    std::string big;
    for (int i = 0; i < 16400; ++i) big += "x;";  // 6 bytes each
    const Case cases[] = {
        {"a ` b", 10},
        {"a @ b", 10},
        {"a \\ b", 10},
        {"# x", 10},
        {"$x", 10},
        {"\x80", 10},
        {"09", 10},
        {"0x", 10},
        {"12ab", 10},
        {"1.5e", 10},
        {"''", 10},
        {"'a", 10},
        {"'a\n/*0:2*/'", 10},
        {"x: ;", 11},
        {"void f(){} y: ;", 11},
        {"void f(){a:;a:;}", 13},
        {many_functions, 57},
        {many_names, 75},
        {"\"" + std::string(254, 's') + "\"", 99},
        {big, 99},
        {"\"" + std::string(253, 's') + "\"", 0},
        {"\"" + std::string(200, 's') + "\" \"" + std::string(54, 's') + "\"", 99},  // joined beyond 253
        {std::string(16300, ';'), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text.substr(0, 40);
    EXPECT_EQ(error_of("x;y;", 10), 99);  // the stream does not fit the buffer
    EXPECT_EQ(error_of("x;", 8), 0);      // Y + ; + Z 0 = 8 bytes exactly
    EXPECT_EQ(error_of("x;", 7), 99);
}

TEST(Tokeniser, StreamLimitIsTestedBeforeEachToken) {
    // 16362 statements of 6 bytes fill 98172 bytes; a token may still start
    // there (98172 <= 98176), the next one after it may not (98177).
    std::string text;
    for (int i = 0; i < 16362; ++i) text += "x;";
    EXPECT_EQ(error_of(text + "x"), 0);
    EXPECT_EQ(error_of(text + "x;"), 99);
}

TEST(Tokeniser, PreprocessedProgram) {
    FrontContext ctx;
    const std::string text = preprocess(ctx, "#define N 5\nint a = N;\n\nchar *s = \"N\";\n");
    EXPECT_EQ(tokens(ctx, text), Bytes()
                                     .pos(0, 2)
                                     .code('2')
                                     .ident(1)
                                     .code('=')
                                     .integer(5)
                                     .code(';')
                                     .pos(0, 4)
                                     .code('1')
                                     .code('*')
                                     .ident(2)
                                     .code('=')
                                     .str("N")
                                     .code(';')
                                     .end()
                                     .v);
}

}  // namespace
}  // namespace tarnwick::kernelc::front

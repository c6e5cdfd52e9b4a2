#include "front/preprocessor.h"

#include <gtest/gtest.h>

#include <string>

#include "pp_helpers.h"

namespace tarnwick::kernelc::front {
namespace {

using testing::Failure;
using testing::failure_of;
using testing::rows;

std::string run(std::string_view source) {
    FrontContext ctx;
    return rows(preprocess(ctx, source));
}

struct Case {
    std::string name;
    std::string source;
    std::string expected;
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    try {
        EXPECT_EQ(run(c.source), c.expected);
    } catch (const KcError& e) {
        ADD_FAILURE() << e.what();
    }
}

TEST(Preprocessor, MarksLinesCollapsesBlanksAndRemovesComments) {
    const Case cases[] = {
        {"blanks", "int   x ;\n\n   y = 1 ; // note\n", "0:1 int x;\n0:3 y=1;"},
        {"no marker for a line without text", "  \t\n// only a comment\n/* and */\nz\n", "0:4 z"},
        {"comment is a blank", "int/**/x;", "0:1 int x;"},
        {"comment over lines", "a /* one\ntwo\nthree */ b\n", "0:1 a\n0:3 b"},
        {"string kept as written", "s = \"a  b // /* x\";", "0:1 s=\"a  b // /* x\";"},
        {"escaped quote in string", "s = \"a\\\"b\" ;", "0:1 s=\"a\\\"b\";"},
        {"character constants", "c = ' ' ; d = '\\'' ;", "0:1 c=' ' ;d='\\'' ;"},
        {"blank kept where tokens would merge", "x = a - -b + +c & &d | |e < <f > >g ;",
         "0:1 x=a- -b+ +c& &d| |e< <f> >g;"},
        {"blank kept before =", "a < = b ; c = = d ; e ! = f ;", "0:1 a< =b;c= =d;e! =f;"},
        {"arrow and ellipsis kept apart", "p - > q ; . . . ; 1 .5", "0:1 p- >q;. . .;1 .5"},
        {"0x89 and 0x8C are blanks", "int\x89x\x8C;", "0:1 int x;"},
        {"high bytes in literals stay", "s = \"\x80\x89\x8c\xff\";", "0:1 s=\"\x80\x89\x8c\xff\";"},
        {"CR LF lines", "int x;\r\ny;\r\n", "0:1 int x;\n0:2 y;"},
        {"numbers are not expanded inside", "#define x1F 9\n#define e5 8\n#define L 7\na = 0x1F + 1e5 + 10L;",
         "0:4 a=0x1F+1e5+10L;"},
        {"text after a 0 byte is ignored", std::string("a;\n") + '\0' + "b;\n", "0:1 a;"},
    };
    for (const Case& c : cases) check(c);
}

TEST(Preprocessor, ExpandsMacros) {
    const Case cases[] = {
        {"object-like", "#define N 10\nint a[N];", "0:2 int a[10];"},
        {"chain", "#define A B\n#define B 3\nx = A;", "0:3 x=3;"},
        {"body rescanned", "#define A B+1\n#define B 2\nx = A;", "0:3 x=2+1;"},
        {"function-like", "#define SQ(x) ((x)*(x))\ny = SQ(a+1);", "0:2 y=((a+1)*(a+1));"},
        {"blank before the arguments", "#define SQ(x) x*x\ny = SQ (2);", "0:2 y=2*2;"},
        {"nested call as argument", "#define SQ(x) ((x)*(x))\ny = SQ(f(1, 2));", "0:2 y=((f(1,2))*(f(1,2)));"},
        {"literal with comma as argument", "#define P(s) puts(s)\nP(\"a,b)\");", "0:2 puts(\"a,b)\");"},
        {"ten parameters", "#define P(a,b,c,d,e,f,g,h,i,j) j+i+a\nP(1,2,3,4,5,6,7,8,9,10)", "0:2 10+9+1"},
        {"parameter names inside literals stay", "#define S(x) \"x\" 'x' x\nS(1)", "0:2 \"x\"'x' 1"},
        {"argument of a macro expanded in the rescan", "#define N 4\n#define T(x) x*2\nT(N)", "0:3 4*2"},
        {"macro calls macro", "#define F(x) G(x)+1\n#define G(y) y*y\nF(3)", "0:3 3*3+1"},
        {"object-like names a function-like macro", "#define G(y) y*y\n#define H G\nH(5)", "0:3 5*5"},
        {"zero parameters", "#define F() 7\nF()", "0:2 7"},
        {"empty body", "#define E\nint E x;", "0:2 int x;"},
        {"edges keep tokens apart", "#define M -1\n#define W int\nx=-M;W y;", "0:3 x=- -1;int y;"},
        {"body identical to name defines nothing", "#define X X\n#ifdef X\nyes\n#endif\nX", "0:5 X"},
        {"cycle ends with a name", "#define A B\n#define B A\nA", "0:3 A"},
        {"continued body", "#define M 1 + \\\n     2\nM", "0:3 1+2"},
        {"continuation without blank", "#define D int\\\nx\nD;", "0:3 int x;"},
        {"body ends at //", "#define M 1 // two\nM", "0:2 1"},
        {"/* */ in body", "#define M 1 /* c */ + 2\nM", "0:2 1+2"},
        {"// in a literal of a body", "#define U \"http://x\"\nU", "0:2 \"http://x\""},
        {"undef", "#define A 1\n#undef A\nA\n#undef NOT_THERE\n", "0:3 A"},
        {"redefinition after undef", "#define A 1\n#undef A\n#define A 2\nA", "0:4 2"},
        {"case-sensitive names", "#define a 1\nA a", "0:2 A 1"},
        {"blank after # and empty directive", "#  define A 1\n#\nA", "0:3 1"},
    };
    for (const Case& c : cases) check(c);
}

TEST(Preprocessor, ConditionalGroups) {
    const Case cases[] = {
        {"if 0 / elif 1 / else", "#if 0\na\n#elif 1\nb\n#else\nc\n#endif", "0:4 b"},
        {"if 1 / elif 1 / else keeps only the first", "#if 1\na\n#elif 1\nb\n#else\nc\n#endif", "0:2 a"},
        {"if 0 / elif 0 / else", "#if 0\na\n#elif 0\nb\n#else\nc\n#endif", "0:6 c"},
        {"second elif", "#if 0\na\n#elif 0\nb\n#elif 2\nc\n#elif 1\nd\n#endif", "0:6 c"},
        {"nested in a skipped group", "#if 0\n#if 1\na\n#else\nb\n#endif\n#elif 1\nc\n#endif", "0:8 c"},
        {"ifndef nested in a skipped group", "#if 0\n#ifndef X\na\n#else\nb\n#endif\n#endif\nc", "0:8 c"},
        {"ifdef and ifndef", "#define D\n#ifdef D\na\n#endif\n#ifndef D\nb\n#else\nc\n#endif", "0:3 a\n0:8 c"},
        {"ifdef of an undefined name", "#ifdef U\na\n#else\nb\n#endif", "0:4 b"},
        {"macros and hex in #if", "#define V 0x20\n#if V > 0x1F && V < 0X21\nyes\n#endif", "0:3 yes"},
        {"expansion is textual", "#define N 1+2\n#if N*2 == 5\nyes\n#endif", "0:3 yes"},
        {"function-like macro in #if", "#define TWICE(x) ((x)*2)\n#if TWICE(3) == 6\nyes\n#endif", "0:3 yes"},
        {"defined is no operator", "#define X 1\n#if defined(X)\na\n#else\nb\n#endif", "0:5 b"},
        {"defined of a function-like macro", "#define X(a) a\n#if defined(X) || defined X\na\n#endif\nz", "0:5 z"},
        {"comment in #if", "#if 1 /* over\nlines */\nx\n#endif // done", "0:3 x"},
        {"directives in skipped text are not run", "#if 0\n#define A 1\n#include <none.h>\n#endif\nA", "0:5 A"},
        {"comment-out region", "#if 0\nthis is not C at all `\n#endif\nok", "0:4 ok"},
    };
    for (const Case& c : cases) check(c);
}

TEST(Preprocessor, ErrorsCarryTheirNumberAndLine) {
    struct ErrorCase {
        std::string source;
        Failure expected;
    };
    const std::string long_arg(80, 'a');
    std::string wide = "#define W(x)";
    for (int i = 0; i < 30; ++i) wide += " x";
    const ErrorCase cases[] = {
        {"int a;\n#pragma once", {62, 0, 2}},
        {"#if 0\n#pragma once\n#endif", {62, 0, 2}},
        {"#include x.h", {62, 0, 1}},
        {"#include <a.h", {62, 0, 1}},
        {"#include \"a.h>", {62, 0, 1}},
        {"#include <a/b.h>", {62, 0, 1}},
        {"#include <>", {62, 0, 1}},
        {"#ifdef\n#endif", {62, 0, 1}},
        {"#define", {34, 0, 1}},
        {"#define 1x 2", {34, 0, 1}},
        {"#define F(a,b 1", {34, 0, 1}},
        {"#define F(a,,b) 1", {34, 0, 1}},
        {"#define F(a,a) 1", {34, 0, 1}},
        {"#define F(a b) 1", {34, 0, 1}},
        {"#define F(a,b,c,d,e,f,g,h,i,j,k) 1", {34, 0, 1}},
        {"#define A 1\n#define A 1", {63, 0, 2}},
        {"\n#endif", {64, 0, 2}},
        {"#else", {65, 0, 1}},
        {"#if 1\n#else\n#else\n#endif", {65, 0, 3}},
        {"#elif 1", {66, 0, 1}},
        {"#if 1\n#else\n#elif 1\n#endif", {66, 0, 3}},
        {"#include <nofile.h>", {67, 0, 1}},
        {"#if 1\nx", {68, 0, 2}},
        {"#ifdef X\n#if 1\n#endif\n", {68, 0, 3}},
        {"s = \"abc;", {69, 0, 1}},
        {"s = \"abc\\\";", {69, 0, 1}},
        {"#if 1/0\n#endif", {70, 0, 1}},
        {"#if 5 % 0\n#endif", {70, 0, 1}},
        {"#if (1\n#endif", {70, 0, 1}},
        {"#if 1.5\n#endif", {70, 0, 1}},
        {"#if\n#endif", {70, 0, 1}},
        {"#if 0\n#elif 2/0\n#endif", {70, 0, 2}},
        {"#if " + std::string(70, '(') + "1" + std::string(70, ')') + "\n#endif", {19, 0, 1}},
        {"#define F(a,b) a\nF(1)", {71, 0, 2}},
        {"#define F(a,b) a\nF((1,2))", {71, 0, 2}},
        {"#define F() 1\nF(2)", {71, 0, 2}},
        {"#define F(a) a\nx = F;", {18, 0, 2}},
        {"#define F(a) a\nx = F(1;", {18, 0, 2}},
        {"#define F(a) a\nx = F(1\n);", {18, 0, 2}},
        {"#define X X+1\nX", {33, 0, 2}},
        {"#define A B+1\n#define B A+1\nA", {33, 0, 3}},
        {"#define T(x) T(x)+1\nT(1)", {33, 0, 2}},
        {"x /* never closed\ny", {54, 0, 2}},
        {"#define M 1 /* open", {54, 0, 1}},
        {"#if 1 /* open\n", {54, 0, 1}},
        {"#define F(a) a\nF(" + long_arg + ")", {35, 0, 2}},
        {wide + "\nW(" + std::string(79, 'b') + ")", {35, 0, 2}},
    };
    for (const ErrorCase& c : cases) {
        FrontContext ctx;
        EXPECT_EQ(failure_of(ctx, c.source), c.expected) << c.source;
    }
}

TEST(Preprocessor, RunawayExpansionIsBounded) {
    // Each level multiplies the work by ten while writing nothing.
    std::string source = "#define L0\n";
    for (int level = 1; level <= 8; ++level) {
        source += "#define L" + std::to_string(level);
        for (int i = 0; i < 10; ++i) source += " L" + std::to_string(level - 1);
        source += '\n';
    }
    PreprocessLimits limits;
    limits.expansion_steps = 50000;
    FrontContext ctx;
    EXPECT_EQ(failure_of(ctx, source + "L4\n", limits), Failure{});  // 11111 substitutions
    EXPECT_EQ(failure_of(ctx, source + "L5\n", limits), (Failure{33, 0, 10}));
}

TEST(Preprocessor, OutputBeyondItsBufferIsError99) {
    std::string source;
    for (int i = 0; i < 30000; ++i) source += "x;\n";  // about 12 bytes of output per line
    FrontContext ctx;
    EXPECT_EQ(failure_of(ctx, source).number, 99);
    PreprocessLimits small;
    small.output = 64;
    EXPECT_EQ(failure_of(ctx, "int a;\nint b;\nint c;\nint d;\nint e;\n", small), (Failure{99, 0, 5}));
    EXPECT_EQ(failure_of(ctx, "int a;\nint b;\n", small), Failure{});
}

}  // namespace
}  // namespace tarnwick::kernelc::front

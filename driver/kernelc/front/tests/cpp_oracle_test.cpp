// The system's C preprocessor as an outside oracle: for programs in the
// subset both preprocessors share (no self-referencing macros, no
// `defined`, no token pasting), the two outputs must hold the same
// characters once blank space and line breaks are dropped.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>

#include "front/preprocessor.h"
#include "pp_helpers.h"

namespace tarnwick::kernelc::front {
namespace {

std::string squeeze(std::string_view s) {
    std::string r;
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') r += c;
    }
    return r;
}

// Our output without position texts.
std::string ours(std::string_view source) {
    FrontContext ctx;
    const std::string out = preprocess(ctx, source);
    std::string r;
    for (std::size_t i = 0; i < out.size();) {
        if (out.compare(i, 3, "\n/*") == 0) {
            i = out.find("*/", i) + 2;
        } else {
            r += out[i++];
        }
    }
    return squeeze(r);
}

std::optional<std::string> system_cpp(const std::string& source) {
    char name[] = "/tmp/kcpp-oracle-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return std::nullopt;
    close(fd);
    std::ofstream(name) << source;
    const std::string command = std::string("cpp -P -x c ") + name + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe != nullptr) {
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    unlink(name);
    if (status != 0) return std::nullopt;
    return squeeze(out);
}

TEST(CppOracle, SharedSubsetExpandsAlike) {
    if (system("cpp --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no system C preprocessor";
    const std::string programs[] = {
        "#define SQ(x) ((x)*(x))\n#define MAX(a,b) ((a) > (b) ? (a) : (b))\n"
        "int y = SQ(MAX(f(1, 2), 3)) + SQ(SQ(2));\n",
        "#define A B + 1\n#define B C * 2\n#define C 7\nint v = A;\n",
        "#define CALL(f, x) f(x)\n#define G(y) y - 1\nint w = CALL(G, 10) + CALL(h, (1, 2));\n",
        "#define E\n#define F() 42\nint E a = F() E;\n",
        "#define P(a,b,c,d,e,f,g,h,i,j) j i h g f e d c b a\nP(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)\n",
        "#define S(x) \"x\" x 'x'\nchar *s = S(abc);\n",
        "#define LONG 1 + \\\n  2 + \\\n  3\nint l = LONG;\n",
        "#define N 0x20\n#if N > 0x1F && (N << 1) == 64\nint yes;\n#elif 1\nint no;\n#endif\n",
        "#if 0\nint a;\n#elif 2 - 2\nint b;\n#else\nint c;\n#endif\n",
        "#ifdef UNDEFINED\nint a;\n#else\n#define UNDEFINED 1\n#endif\n#ifndef UNDEFINED\nint b;\n#endif\nint c = "
        "UNDEFINED;\n",
        "int x; /* a comment\n over lines */ int y; // to the end\nchar *z = \"/* not a comment */\";\n",
        "#define A 1\n#undef A\n#define A 2\nint a = A;\n",
        "#define TWICE(x) ((x) * 2)\n#if TWICE(3) == 6 && 'A' == 65 && 10 / 3 == 3 && -7 % 3 == -1\nint ok;\n#endif\n",
        "#define M(x) x\nint m = M(M(M(M(5))));\n",
    };
    for (const std::string& p : programs) {
        const auto expected = system_cpp(p);
        ASSERT_TRUE(expected) << p;
        EXPECT_EQ(ours(p), *expected) << p;
    }
}

}  // namespace
}  // namespace tarnwick::kernelc::front

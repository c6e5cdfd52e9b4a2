#include "front/if_expression.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tarnwick::kernelc::front {
namespace {

TEST(IfExpression, ArithmeticAndPrecedence) {
    struct Case {
        std::string_view text;
        std::int64_t value;
    };
    const Case cases[] = {
        {"2*3+4", 10},
        {"10-4-3", 3},
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"100/10/5", 2},
        {"-7/2", -3},
        {"-7%2", -1},
        {"0x10+0X0f", 31},
        {"0xFFFF == 65535", 1},
        {"0x7fffffffi64 * 4", 0x1fffffffcLL},
        {"017", 15},
        {"1 || 0 && 0", 1},
        {"(1 || 0) && 0", 0},
        {"5 && 7", 1},
        {"0 || 0", 0},
        {"1 | 2 ^ 3 & 6", 1 | (2 ^ (3 & 6))},
        {"3 == 3 != 0", 1},
        {"1 < 2 == 1", 1},
        {"2 >= 3", 0},
        {"1 << 4 >> 2", 4},
        {"!0 + !5 + ~0", 0},
        {"- -3", 3},
        {"+4", 4},
        {"'A'", 65},
        {"'\\n' + '\\101'", 10 + 65},
        {"'\\377'", -1},
        {"SOME_NAME + 2", 2},
        {"defined(X)", 0},
        {"defined X || 0", 0},
        {"!defined(X)", 1},
        {"9223372036854775807 + 1", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775807 - 1 == 0", 0},
        {" ( ( 7 ) ) ", 7},
        {"(-9223372036854775807-1) / -1 < 0", 1},  // wraps instead of trapping
        {"(-9223372036854775807-1) % -1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate_if_expression(c.text, {}), c.value) << c.text;
}

TEST(IfExpression, ErrorsAreNumbered) {
    struct Case {
        std::string text;
        int error;
    };
    const Case cases[] = {
        {"", 70},
        {"1 +", 70},
        {"(1 + 2", 70},
        {"1 2", 70},
        {"1.5", 70},
        {"1e3", 70},
        {"4 / 0", 70},
        {"4 % (2-2)", 70},
        {"\"s\"", 70},
        {"''", 70},
        {"'a", 70},
        {"09", 70},
        {"f(1)", 70},
        {"1 # 2", 70},
        {std::string(300, '(') + "1" + std::string(300, ')'), 19},
        {std::string(300, '-') + "1", 19},
    };
    for (const Case& c : cases) {
        int got = 0;
        try {
            evaluate_if_expression(c.text, Position{2, 7});
        } catch (const KcError& e) {
            got = e.number;
            EXPECT_EQ(e.file_index, 2);
            EXPECT_EQ(e.line, 7);
        }
        EXPECT_EQ(got, c.error) << c.text;
    }
}

}  // namespace
}  // namespace tarnwick::kernelc::front

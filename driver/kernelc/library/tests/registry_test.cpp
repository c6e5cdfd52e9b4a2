// Every standard-library name is a built-in with its code, and a program
// reaches each one (a wrong argument count proves the call got there).
#include <gtest/gtest.h>

#include <set>

#include "harness.h"

namespace tarnwick::kernelc::library::testing {
namespace {

struct Named {
    const char* name;
    int code;
};

constexpr Named kStandard[] = {
    {"exit", 1},
    {"system", 2},
    {"setjmp", 3},
    {"longjmp", 4},
    {"ConBufState", 5},
    {"getchar", 8},
    {"putchar", 9},
    {"gets", 10},
    {"puts", 11},
    {"scanf", 12},
    {"printf", 13},
    {"fflush", 14},
    {"wait_for_stdin", 15},
    {"wait_for_stdout", 16},
    {"open", 17},
    {"close", 18},
    {"read", 19},
    {"write", 20},
    {"lseek", 21},
    {"errno", 22},
    {"errno_sys", 23},
    {"fopen", 34},
    {"fclose", 35},
    {"fgetc", 36},
    {"fputc", 37},
    {"fgets", 38},
    {"fputs", 39},
    {"fread", 40},
    {"fwrite", 41},
    {"ftell", 42},
    {"fseek", 43},
    {"ungetc", 44},
    {"rewind", 45},
    {"fscanf", 46},
    {"fprintf", 47},
    {"strcmp", 48},
    {"strcpy", 49},
    {"strncmp", 50},
    {"strncpy", 51},
    {"strlen", 52},
    {"strcat", 53},
    {"strncat", 54},
    {"memset", 55},
    {"memcpy", 56},
    {"strchr", 57},
    {"strrchr", 58},
    {"malloc", 59},
    {"free", 60},
    {"address_is_valid", 61},
    {"calloc", 62},
    {"atof", 63},
    {"atoi", 64},
    {"atol", 65},
    {"sscanf", 66},
    {"sprintf", 67},
};

TEST(Registry, EveryStandardNameHasItsCode) {
    const BuiltinRegistry& r = default_builtins();
    std::set<int> codes;
    for (const Named& n : kStandard) {
        SCOPED_TRACE(n.name);
        const BuiltinDef* d = r.find(n.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->code, n.code);
        EXPECT_EQ(r.by_code(n.code), d);
        codes.insert(n.code);
    }
    EXPECT_EQ(codes.size(), std::size(kStandard));
}

TEST(Registry, FixedCountsEndTheRunWithErrorSeventySeven) {
    for (const Named& n : kStandard) {
        const BuiltinDef* d = default_builtins().find(n.name);
        ASSERT_NE(d, nullptr);
        if (d->max_args < 0) continue;  // the printf and scanf families take any count
        SCOPED_TRACE(n.name);
        std::string args;
        for (int i = 0; i <= d->max_args; ++i) args += i ? ", 0" : "0";
        Outcome o = run(std::string("int main() { ") + n.name + "(" + args + "); return 0; }");
        EXPECT_EQ(o.result.error, 77);
    }
}

}  // namespace
}  // namespace tarnwick::kernelc::library::testing

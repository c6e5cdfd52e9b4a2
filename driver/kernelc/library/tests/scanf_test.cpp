// The scan engine: a table checked against the host's sscanf, the sizes of
// stored fields, pushback to each source, widths and the pointer limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "harness.h"

namespace tarnwick::kernelc::library::testing {
namespace {

// Fields: 'i' an int (printed %d), 'f' a double (printed %g), 's' a 32-byte
// char array (printed as a string; arrays start zeroed, so %c fields print
// too).
struct Case {
    const char* input;
    const char* format;
    const char* fields;
};

std::string host_scan(const Case& c) {
    int ints[4] = {0, 0, 0, 0};
    double doubles[4] = {0, 0, 0, 0};
    char strs[4][32];
    std::memset(strs, 0, sizeof strs);
    void* p[4];
    for (int i = 0; c.fields[i]; ++i)
        p[i] = c.fields[i] == 'i'   ? static_cast<void*>(&ints[i])
               : c.fields[i] == 'f' ? static_cast<void*>(&doubles[i])
                                    : strs[i];
    int n = std::sscanf(c.input, c.format, p[0], p[1], p[2], p[3]);
    std::string out = std::to_string(n);
    for (int i = 0; c.fields[i]; ++i) {
        char buf[64];
        if (c.fields[i] == 'i')
            std::snprintf(buf, sizeof buf, "%d", ints[i]);
        else if (c.fields[i] == 'f')
            std::snprintf(buf, sizeof buf, "%g", doubles[i]);
        out += std::string("|") + (c.fields[i] == 's' ? strs[i] : buf);
    }
    return out;
}

std::string kc_escape(const char* s) {
    std::string out;
    for (; *s; ++s) {
        if (*s == '\n')
            out += "\\n";
        else if (*s == '\t')
            out += "\\t";
        else {
            if (*s == '"' || *s == '\\') out += '\\';
            out += *s;
        }
    }
    return out;
}

TEST(Scanf, AgreesWithTheHost) {
    const Case cases[] = {
        {"12 ab", "%d %s", "is"},
        {"  -17xyz", "%d%s", "is"},
        {"0x1F 017 15", "%i %i %i", "iii"},
        {"ff 0X10 -a", "%x %x %x", "iii"},
        {"777 8", "%o %o", "ii"},
        {"12345", "%3d%d", "ii"},
        {"abc,def", "%[^,],%s", "ss"},
        {"aaabbbccc", "%[a-b]%s", "ss"},
        {"]x]y z", "%[]x]%s", "ss"},
        {"hello world", "%5c%n", "si"},
        {"12 34", "%*d %d", "i"},
        {"a1", "a%d", "i"},
        {"b1", "a%d", "i"},
        {"", "%d", "i"},
        {"   ", "%d", "i"},
        {"x", "%d", "i"},
        {"50%", "%d%%", "i"},
        {"1,2", "%d,%d", "ii"},
        {"abcdef", "%2s%s", "ss"},
        {"+5 -0", "%u %d", "ii"},
        {"12abc", "%d%n%s", "iis"},
        {"  x", "%c", "s"},
        {" \t\nx", " %c", "s"},
        {"123456", "%4d", "i"},
        {"ab12", "%[a-z]%d", "si"},
        {"-", "%[-]", "s"},
        {"7 8", "%d%*[ ]%d", "ii"},
    };
    // Floating fields, printed through %g on both sides.
    const Case floats[] = {
        {"2.5 -1e3", "%lf %lf", "ff"},
        {"inf -INFINITY", "%lf %lf", "ff"},
        {"nan 1", "%lf %lf", "ff"},
        {".5e-2x", "%lf%s", "fs"},
        {"-.", "%lf", "f"},
        {"-", "%d", "i"},
        {"ab", "ab%d", "i"},
        {"ab", "%s%c", "ss"},
        {"  ", "%[a]", "s"},
        {"12.75", "%3lf%lf", "ff"},
    };
    std::string program =
        "#include <stdio.h>\n#include <string.h>\nint main() {\n  int i0; int i1; int i2; int i3;\n"
        "  double f0; double f1; double f2; double f3;\n"
        "  char s0[32]; char s1[32]; char s2[32]; char s3[32]; int n;\n";
    std::string expected;
    auto add = [&](const Case& c) {
        program += "  i0 = i1 = i2 = i3 = 0; f0 = f1 = f2 = f3 = 0.0;\n";
        program += "  memset(s0, 0, 32); memset(s1, 0, 32); memset(s2, 0, 32); memset(s3, 0, 32);\n";
        program += std::string("  n = sscanf(\"") + kc_escape(c.input) + "\", \"" + kc_escape(c.format) + "\"";
        std::string print = "  printf(\"%d";
        std::string print_args = ", n";
        for (int i = 0; c.fields[i]; ++i) {
            const char k = c.fields[i];
            std::string v = std::string(1, k) + std::to_string(i);
            program += k == 's' ? ", " + v : ", &" + v;
            print += k == 'i' ? "|%d" : k == 'f' ? "|%g" : "|%s";
            print_args += ", " + v;
        }
        program += ");\n" + print + "\\n\"" + print_args + ");\n";
        expected += host_scan(c) + "\n";
    };
    for (const Case& c : cases) add(c);
    for (const Case& c : floats) add(c);
    program += "  return 0;\n}\n";
    Outcome o = run(program);
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, expected);
}

TEST(Scanf, SizeLettersStoreTheirWidth) {
    struct Sized {
        const char* statement;  // scans into x (int, starts -1), y (__int64, starts -1) or d (double)
        const char* expected;
    };
    const Sized cases[] = {
        {"sscanf(\"5\", \"%hd\", &x); printf(\"%x\", x);", "ffff0005"},
        {"sscanf(\"5\", \"%Hu\", &x); printf(\"%x\", x);", "ffff0005"},
        {"sscanf(\"5\", \"%ld\", &y); printf(\"%I64x\", y);", "ffffffff00000005"},
        {"sscanf(\"5\", \"%D\", &y); printf(\"%I64x\", y);", "ffffffff00000005"},
        {"sscanf(\"1099511627776\", \"%wd\", &y); printf(\"%I64d\", y);", "1099511627776"},
        {"sscanf(\"-1099511627776\", \"%I64d\", &y); printf(\"%I64d\", y);", "-1099511627776"},
        {"sscanf(\"fffffffff\", \"%Wx\", &y); printf(\"%I64x\", y);", "fffffffff"},
        {"sscanf(\"2.5\", \"%f\", &d); printf(\"%g\", d);", "2.5"},
        {"sscanf(\"-1e-3\", \"%lf\", &d); printf(\"%g\", d);", "-0.001"},
        {"sscanf(\"1.25E2\", \"%LE\", &d); printf(\"%g\", d);", "125"},
        {"sscanf(\"0.1\", \"%g\", &d); printf(\"%d\", d == 0.1);", "1"},
        {"sscanf(\"12.5x\", \"%3f\", &d); printf(\"%g\", d);", "12"},
        {"printf(\"%d \", sscanf(\"100ergs\", \"%f\", &d)); printf(\"%g\", d);", "0 0"},
        {"sscanf(\"0010ABCD\", \"%p\", &p); printf(\"%x\", (int)p);", "10abcd"},
        {"sscanf(\"17\", \"%O\", &x); printf(\"%d\", x);", "15"},
        {"sscanf(\"z9\", \"%Fs\", s); sscanf(\"8\", \"%Nd\", &x); printf(\"%s %d\", s, x);", "z9 8"},
        {"sscanf(\"abc\", \"%c%hn\", s, &x); printf(\"%x\", x);", "ffff0001"},
    };
    for (const Sized& c : cases) {
        SCOPED_TRACE(c.statement);
        Outcome o =
            run(std::string("#include <stdio.h>\nint main() {\n  int x; __int64 y; double d; char *p; char s[8];\n"
                            "  x = -1; y = -1i64; d = 0.0;\n  ") +
                c.statement + "\n  return 0;\n}\n");
        ASSERT_EQ(o.result.error, 0) << o.result.message;
        EXPECT_EQ(o.output, c.expected);
    }
}

TEST(Scanf, TheByteThatStopsAScanGoesBackToItsSource) {
    TempTree tree;
    tree.write("n.txt", "34;rest");
    TestHost host("12x 7\n");
    host.set_files_dir(tree.path());
    Outcome o = run(host, R"(#include <stdio.h>
int main() {
  int a; int b; FILE *f;
  printf("%d %d ", scanf("%d", &a), a);
  printf("%c ", getchar());
  printf("%d %d ", scanf("%d%d", &a, &b), a);
  f = fopen("n.txt", "r");
  printf("%d %d %c ", fscanf(f, "%d", &a), a, fgetc(f));
  printf("%d ", fscanf(f, "%d", &a));
  printf("%c", fgetc(f));
  return 0;
})");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "1 12 x 1 7 1 34 ; 0 r");
}

TEST(Scanf, PointerLimitsAndMissingPointers) {
    std::string ptrs;
    for (int i = 0; i < 25; ++i) ptrs += ", &x";
    const std::string head = "#include <stdio.h>\nint main() {\n  int x; int a; int b;\n  ";
    Outcome ok = run(head + "printf(\"%d\", sscanf(\"5\", \"%d\"" + ptrs + "));\n  return 0;\n}\n");
    ASSERT_EQ(ok.result.error, 0) << ok.result.message;
    EXPECT_EQ(ok.output, "1");
    Outcome over = run(head + "sscanf(\"5\", \"%d\"" + ptrs + ", &x);\n  return 0;\n}\n");
    EXPECT_EQ(over.result.error, 91);
    EXPECT_EQ(over.result.position.line, 4);
    // More conversions than pointers: the scan stops at the last pointer.
    Outcome fewer =
        run(head +
            "a = 0; b = 0;\n  printf(\"%d %d %d\", sscanf(\"1 2 3\", \"%d %d %d\", &a, &b), a, b);\n  return 0;\n}\n");
    ASSERT_EQ(fewer.result.error, 0) << fewer.result.message;
    EXPECT_EQ(fewer.output, "2 1 2");
    Outcome bad_stream = run(head + "printf(\"%d\", fscanf(stdout, \"%d\", &x));\n  return 0;\n}\n");
    EXPECT_EQ(bad_stream.output, "-1");
}

}  // namespace
}  // namespace tarnwick::kernelc::library::testing

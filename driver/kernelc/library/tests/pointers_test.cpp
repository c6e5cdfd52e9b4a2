// Invalid pointers, argument counts, allocation rules and the string
// built-ins the library adds.
#include <gtest/gtest.h>

#include "harness.h"

namespace tarnwick::kernelc::library::testing {
namespace {

// Each statement runs in a program that has a 4-byte heap block `b`, a
// 4-byte array `s` holding "abc" and an integer `i`.
TEST(Pointers, InvalidPointersEndTheRunWithTheirError) {
    struct Case {
        const char* statement;
        int error;
    };
    const Case cases[] = {
        {"strlen((char *)16);", 89},
        {"strcpy(b, \"abcd\");", 88},
        {"strcpy((char *)0, s);", 88},
        {"strcpy(b, \"ab\"); strncat(b, \"xyz\", 3);", 88},
        {"strncat(s, (char *)32, 3);", 89},
        {"memcpy(s, b, 5);", 89},
        {"memcpy(b + 1, s, 4);", 88},
        {"memset(b, 0, 5);", 88},
        {"sprintf(b, \"%d\", 12345);", 88},
        {"printf(\"%s\", (char *)64);", 89},
        {"atof((char *)64);", 89},
        {"system((char *)64);", 89},
        {"fgets(b, 10, stdin);", 88},
        {"fread(b, 1, 5, stdin);", 88},
        {"fwrite(b, 1, 5, stdout);", 89},
        {"read(-1, b, 5);", 88},
        {"write(-1, b, 8);", 89},
        {"sscanf(\"abcdefgh\", \"%s\", b);", 88},
        {"sscanf(\"1\", \"%d\", (int *)8);", 88},
        {"sscanf(\"1\", (char *)8, &i);", 89},
        {"sscanf((char *)8, \"%d\", &i);", 89},
        {"fopen((char *)8, \"r\");", 89},
        {"open(\"x\", 0); open((char *)8, 0);", 89},
        {"free((char *)8);", 89},
        {"ConBufState(&i, (int *)0);", 88},
        {"malloc(0);", 93},
        {"calloc(2, 0);", 93},
        {"strncat(s, \"x\");", 77},
        {"fopen(\"x\");", 77},
        {"errno(1);", 77},
        {"fprintf(stdout);", 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        std::string program = std::string(R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
int main() {
  char *b; char s[4]; int i;
  b = malloc(4); strcpy(s, "abc");
  )") + c.statement + "\n  return 0;\n}\n";
        Outcome o = run(program, "0123456789");
        EXPECT_EQ(o.result.error, c.error) << o.result.message;
        EXPECT_EQ(o.result.position.line, 8);
    }
}

TEST(Pointers, ScanStopsAtTheEndOfTheObjectBeforeWritingPastIt) {
    // The 4-byte block takes "abcd"; the fifth byte is refused, nothing after
    // it is touched (the run ends with the output printed so far).
    Outcome o = run(R"(#include <stdio.h>
#include <stdlib.h>
int main() {
  char *b;
  b = malloc(4);
  printf("%d ", sscanf("abc", "%s", b));
  printf("%s ", b);
  sscanf("wxyz", "%4c", b);
  printf("%c%c%c%c ", b[0], b[1], b[2], b[3]);
  sscanf("abcd", "%s", b);
  printf("not reached");
  return 0;
})");
    EXPECT_EQ(o.result.error, 88);
    EXPECT_EQ(o.output, "1 abc wxyz ");
}

TEST(Pointers, FreeAndOwnership) {
    Outcome o = run(R"(#include <stdlib.h>
int g[4];
int main() {
  char *a; char *b;
  a = malloc(8); b = calloc(2, 4);
  printf("%d %d %d %d ", b[7], free(0), free((char *)g), free(a + 1));
  printf("%d %d %d", free(a), address_is_valid(a), address_is_valid(b));
  return 0;
})");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "0 1 2 2 0 0 1");
}

TEST(Pointers, ABlockOfAnotherProgramIsNotItsToFree) {
    // Two programs (two engines) own separate blocks: the address of the
    // first program's block means nothing to the second, and the owner test of
    // the address space keeps the block alive.
    AddressSpace space;
    std::uint32_t block = space.allocate(16, 1);
    EXPECT_EQ(space.release(block, 2), 2);
    EXPECT_TRUE(space.readable(block, 16));
    EXPECT_EQ(space.release(block, 1), 0);

    TestHost first, second;
    Engine a(first, Limits{}, default_builtins());
    Engine b(second, Limits{}, default_builtins());
    RunResult ra = a.run("#include <stdlib.h>\nchar *p;\nint main() { p = malloc(16); return (int)p; }");
    ASSERT_EQ(ra.error, 0);
    RunResult rb = b.run("#include <stdlib.h>\nint main() { return address_is_valid((char *)" +
                         std::to_string(ra.exit_code) + "); }");
    ASSERT_EQ(rb.error, 0);
    EXPECT_EQ(rb.exit_code, 0);
    EXPECT_TRUE(a.memory().readable(std::uint32_t(ra.exit_code), 16));
}

TEST(Pointers, StringResults) {
    struct Case {
        const char* expression;  // an int expression over s ("abcabc") and d (16 bytes of 'x')
        int value;
    };
    const Case cases[] = {
        {"strcmp(\"ab\", \"b\")", -1},
        {"strcmp(\"b\", \"ab\")", 1},
        {"strcmp(\"\\377\", \"a\")", 1},  // bytes compare unsigned
        {"strcmp(s, \"abcabc\")", 0},
        {"strncmp(\"abcx\", \"abcy\", 3)", 0},
        {"strncmp(\"ab\", \"abc\", 5)", -1},
        {"strchr(s, 'c') - s", 2},
        {"strrchr(s, 'c') - s", 5},
        {"strchr(s, 0) - s", 6},
        {"strchr(s, 'z') == 0", 1},
        {"(memcpy(d, s, 1), d[0] == 'a' && d[1] == 'x')", 1},
        {"(memcpy(d, s, 0), memcpy(d, s, -4), d[0])", 'x'},
        {"(strncpy(d, \"ab\", 5), d[1] == 'b' && d[2] == 0 && d[4] == 0 && d[5] == 'x')", 1},
        {"memset(d, 'q', 3) == d && d[2] == 'q' && d[3] == 'x'", 1},
        {"atoi(\" -42x\") + atol(\"+8\")", -34},
        {"strlen(strcat(strcpy(d, s), \"de\"))", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        Outcome o = run(std::string(R"(#include <string.h>
#include <stdlib.h>
int main() {
  char s[8]; char d[16];
  strcpy(s, "abcabc");
  memset(d, 'x', 16);
  return )") + c.expression +
                        ";\n}\n");
        ASSERT_EQ(o.result.error, 0) << o.result.message;
        EXPECT_EQ(o.result.exit_code, c.value);
    }
}

TEST(Pointers, StrncatAndAtof) {
    Outcome o = run(R"(#include <stdlib.h>
#include <string.h>
int main() {
  char s[16];
  strcpy(s, "ab");
  strncat(s, "cdef", 2);
  strncat(s, "g", 5);
  strncat(s, "zzz", 0);
  printf("%s %g %g %g %g", s, atof("  -2.5e3xyz"), atof("0x10"), atof("abc"), atof(".5"));
  return 0;
})");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "abcdg -2500 16 0 0.5");
}

TEST(Pointers, SystemQueuesACommandRecordAndMessagesAreCut) {
    TestHost host;
    host.set_origin("prog.c");
    std::string long_text(600, 'm');
    Outcome o = run(host, R"(#include <stdio.h>
#include <stdlib.h>
int main() {
  char big[601];
  int i;
  for (i = 0; i < 600; i++) big[i] = 'm';
  big[600] = 0;
  printf("%d ", system("notepad c:\\x.txt"));
  printf("%d ", fputs(big, stderr));
  printf("%d ", fprintf(stdaux, "n=%d", 5));
  printf("%d %d", fputc('!', stdprn), fprintf(stdin, "lost"));
  return 0;
})");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "0 500 3 33 -1");
    const auto& ring = host.status_ring();
    ASSERT_EQ(ring.size(), 4u);
    EXPECT_EQ(ring[0].kind, 0);
    EXPECT_EQ(ring[0].text, "notepad c:\\x.txt");
    EXPECT_EQ(ring[0].origin, "prog.c");
    EXPECT_EQ(ring[1].kind, -1);
    EXPECT_EQ(ring[1].text, long_text.substr(0, 500));
    EXPECT_EQ(ring[2].text, "n=5");
    EXPECT_EQ(ring[3].text, "!");
}

TEST(Pointers, SystemAndAllocationRefusedAboveDispatchLevel) {
    struct Case {
        int level;
        const char* statement;
        int error;
    };
    const Case cases[] = {
        {33, "system(\"x\");", 92}, {32, "system(\"x\");", 0}, {33, "malloc(4);", 92}, {32, "malloc(4);", 0},
        {33, "calloc(1, 4);", 92},  {33, "free(b);", 92},      {33, "free(0);", 0},    {33, "free((char *)&b);", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        // The program's first allocation runs at level 8, the statement at `level`.
        Outcome o = run(std::string("#include <stdlib.h>\nchar *b;\nint main() { b = malloc(4); priority_set(") +
                        std::to_string(c.level) + "); " + c.statement + " return 0; }");
        EXPECT_EQ(o.result.error, c.error) << o.result.message;
    }
}

}  // namespace
}  // namespace tarnwick::kernelc::library::testing

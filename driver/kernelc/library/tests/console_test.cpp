// Console built-ins: output without added newlines, the unget buffer, input
// to the end, fflush, the wait options and ConBufState.
#include <gtest/gtest.h>

#include "harness.h"

namespace tarnwick::kernelc::library::testing {
namespace {

TEST(Console, PutsAddsNoNewline) {
    Outcome o = run("#include <stdio.h>\nint main() { puts(\"Hello \"); puts(\"World!\"); putchar('\\n'); return 0; }");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "Hello World!\n");
}

TEST(Console, UngetIsLastInFirstOutAndComesBeforeInput) {
    Outcome o = run(R"(#include <stdio.h>
int main() {
  int a; int b; int c; int d;
  ungetc('x', stdin);
  ungetc('y', stdin);
  a = getchar(); b = getchar(); c = getchar(); d = getchar();
  printf("%c%c%c %d", a, b, c, d);
  return 0;
})",
                    "q");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "yxq -1");
}

TEST(Console, UngetHoldsOneHundredTwentyEightThenErrorNinetyFour) {
    const char* program = R"(#include <stdio.h>
int main() {
  int i;
  for (i = 0; i < LIMIT; i++) ungetc('a' + i % 26, stdin);
  printf("held");
  return 0;
})";
    std::string text = program;
    std::string at_limit = "#define LIMIT 128\n" + text;
    Outcome ok = run(at_limit);
    EXPECT_EQ(ok.result.error, 0);
    EXPECT_EQ(ok.output, "held");
    Outcome over = run("#define LIMIT 129\n" + text);
    EXPECT_EQ(over.result.error, 94);
    EXPECT_EQ(over.result.position.line, 5);
}

TEST(Console, FflushOfStdinDiscardsUngetAndQueuedInput) {
    Outcome o = run(R"(#include <stdio.h>
int main() {
  int c;
  ungetc('z', stdin);
  c = getchar();
  ungetc('z', stdin);
  fflush(stdin);
  printf("%c %d", c, getchar());
  return 0;
})",
                    "abc");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "z -1");
}

TEST(Console, GetsStopsAtLineEndsAndKeepsAnUnfinishedLastLine) {
    Outcome o = run(R"(#include <stdio.h>
int main() {
  char a[16]; char b[16]; char c[16];
  char *p; char *q; char *r;
  p = gets(a); q = gets(b); r = gets(c);
  printf("[%s][%s][%s] %d %d %d", a, b, c, p == a, q == b, r == 0);
  return 0;
})",
                    "one\ntwo\rlast");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "[one][two][last] 1 1 1");
}

TEST(Console, FgetsKeepsTheNewlineAndHonoursTheCount) {
    Outcome o = run(R"(#include <stdio.h>
int main() {
  char a[16]; char b[16];
  fgets(a, 16, stdin);
  fgets(b, 3, stdin);
  printf("[%s][%s] %d", a, b, fgets(a, 16, stdout) == NULL);
  return 0;
})",
                    "line\nabcdef");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "[line\n][ab] 1");
}

TEST(Console, ReadAndWriteOnTheConsoleDescriptor) {
    Outcome o = run(R"(#include <fcntl.h>
int main() {
  char buf[8];
  int n; int m;
  n = read(-1, buf, 8);
  m = write(-1, buf, n);
  printf("|%d %d %d", n, m, read(-1, buf, 8));
  return 0;
})",
                    "abc");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "abc|3 3 -1");
}

TEST(Console, WaitOptionsStartAtOneAndChangeOnlyWhenAsked) {
    Outcome o = run(R"(#include <stdio.h>
int main() {
  printf("%d ", wait_for_stdin(0, 5));
  printf("%d ", wait_for_stdin(1, 0));
  printf("%d ", wait_for_stdin(0, 7));
  printf("%d ", wait_for_stdout(1, 0x102));
  printf("%d", wait_for_stdout(0, 0));
  return 0;
})");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "1 0 0 2 2");
}

TEST(Console, ChangedWaitOptionsReachTheHost) {
    struct WaitHost : TestHost {
        std::vector<std::pair<int, int>> seen;
        void console_wait_options(int input, int output) override { seen.emplace_back(input, output); }
    } host;
    Outcome o = run(host, R"(#include <stdio.h>
int main() { wait_for_stdin(1, 0); wait_for_stdout(0, 5); wait_for_stdout(1, 0); wait_for_stdin(1, 1); return 0; })");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    const std::vector<std::pair<int, int>> expected = {{0, 1}, {0, 0}, {1, 0}};
    EXPECT_EQ(host.seen, expected);
}

TEST(Console, ConBufStateReportsTheHostsCountersAndChecksItsPointers) {
    struct StateHost : TestHost {
        void console_state(int& in_avail, int& out_room, int& ring) override {
            in_avail = 5;
            out_room = -1;
            ring = 17;
        }
    } host;
    Outcome o = run(host, R"(#include <stdio.h>
int main() { int a; int b; int r; r = ConBufState(&a, &b); printf("%d %d %d", a, b, r); return 0; })");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "5 -1 17");
    Outcome bad = run(host, "#include <stdio.h>\nint main() { int a; return ConBufState(&a, (int *)16); }");
    EXPECT_EQ(bad.result.error, 88);
}

}  // namespace
}  // namespace tarnwick::kernelc::library::testing

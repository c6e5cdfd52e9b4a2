// kcrun end to end: the default include directory, the file tree and its
// drive mapping, messages on stderr and the status log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "harness.h"

namespace tarnwick::kernelc::library::testing {
namespace {

struct Ran {
    std::string out;
    int status = -1;
};

Ran shell(const std::string& command) {
    Ran r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Asking for help is no error; a wrong option is.
TEST(Kcrun, HelpVersionAndUsageErrors) {
    const Ran help = shell(std::string(KCRUN_PATH) + " --help 2>/dev/null");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: kcrun ")) << help.out;
    const Ran version = shell(std::string(KCRUN_PATH) + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("kcrun (Tarnwick) ")) << version.out;
    const Ran wrong = shell(std::string(KCRUN_PATH) + " --bogus 2>&1");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(wrong.out.starts_with("usage: kcrun ")) << wrong.out;
}

TEST(Kcrun, RunsAProgramWithFilesMessagesAndCommands) {
    TempTree tree, work;
    tree.write("logs/in.txt", "21\n");
    work.write("prog.c", R"(#include <stdio.h>
#include <stdlib.h>
int main() {
  FILE *f; int v;
  f = fopen("L:\\IN.TXT", "r");
  if (f == NULL) return 1;
  fscanf(f, "%d", &v);
  fclose(f);
  f = fopen("out.txt", "w");
  fprintf(f, "%d\n", v * 2);
  fclose(f);
  fputs("note\n", stderr);
  system("report out.txt");
  printf("done %d\n", fopen("..\\escape.txt", "w") == NULL);
  return 7;
})");
    const std::string log = (work.path() / "ring.log").string();
    Ran r = shell(std::string(KCRUN_PATH) + " --files " + tree.path().string() + " --drive L=logs --status-log " + log +
                  " " + (work.path() / "prog.c").string() + " 2>" + (work.path() / "err.txt").string() + " </dev/null");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "done 1\n");
    EXPECT_EQ(tree.read("out.txt"), "42\n");
    EXPECT_FALSE(std::filesystem::exists(tree.path().parent_path() / "escape.txt"));
    const std::string prog = (work.path() / "prog.c").string();
    EXPECT_EQ(work.read("err.txt"), "note\n[" + prog + " asks to start: report out.txt]\n");
    EXPECT_EQ(work.read("ring.log"), "-1\t" + prog + "\tnote\\x0a\n0\t" + prog + "\treport out.txt\n");
}

TEST(Kcrun, BoundsStopARunAsTheDebuggerWould) {
    TempTree work;
    work.write("loop.c", "int main() { for (;;) putchar('x'); }");
    work.write("wait.c", "int main() { printf(\"ready\"); getchar(); for (;;) ; }");
    const std::string kcrun = KCRUN_PATH;
    // Five statements: the for and four calls.
    Ran r = shell(kcrun + " --max-statements 5 " + (work.path() / "loop.c").string() + " 2>&1 </dev/null");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "xxxxkcrun: stopped after 5 statements\n");
    // The time limit also ends a run that waits for input which never comes:
    // the test holds the writing end of its input open.
    const std::string fifo = (work.path() / "input").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    r = shell(kcrun + " --timeout 1 " + (work.path() / "wait.c").string() + " 2>&1 <" + fifo);
    ::close(writer);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "readykcrun: stopped after 1 seconds\n");
    // A bounded run that ends by itself is not touched.
    work.write("done.c", "int main() { return 3; }");
    EXPECT_EQ(shell(kcrun + " --max-statements 1 --timeout 60 " + (work.path() / "done.c").string()).status, 3);
}

TEST(Kcrun, UsageErrors) {
    EXPECT_EQ(shell(std::string(KCRUN_PATH) + " --drive 7=x p.c 2>/dev/null").status, 2);
    EXPECT_EQ(shell(std::string(KCRUN_PATH) + " 2>/dev/null").status, 2);
    for (const char* bad : {"--max-statements 0", "--max-statements x", "--timeout -1", "--timeout 1.5"})
        EXPECT_EQ(shell(std::string(KCRUN_PATH) + " " + bad + " p.c 2>/dev/null").status, 2) << bad;
}

}  // namespace
}  // namespace tarnwick::kernelc::library::testing

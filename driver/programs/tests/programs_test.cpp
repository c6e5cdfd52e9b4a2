// Kernel C files through the loaded driver: the text and its start, the
// console, the end of a run and its report, C mode's run at close, closes
// that end any program, K opens, and several programs at once.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "driver/programs/program_text.h"
#include "driver/programs/tests/program_rig.h"

namespace tarnwick::programs::testing {
namespace {

using namespace platform;
using transfer::testing::User;

class Files : public ::testing::Test {
protected:
    ProgramRig rig;
};

TEST(Text, GrowsInStepsUpToItsLimit) {
    ProgramText t;
    const std::string a(100, 'a');
    auto write = [&](std::uint64_t at, std::string_view bytes) {
        return t.write(at, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    };
    EXPECT_EQ(write(0, a).result, ProgramText::Result::stored);
    EXPECT_EQ(t.capacity(), 8192u);
    EXPECT_EQ(write(8191, "b").result, ProgramText::Result::stored);  // 8193 with the terminator
    EXPECT_EQ(t.capacity(), 16384u);
    EXPECT_EQ(t.text().size(), 8192u);
    EXPECT_EQ(t.text().substr(0, 100), a);
    EXPECT_EQ(t.text()[100], '\0') << "the gap reads as zeros";
    const auto z = write(3, "xy\x1a");
    EXPECT_TRUE(z.ends_with_ctrl_z);
    EXPECT_EQ(t.text().substr(0, 6), "aaaxya") << "the Ctrl-Z is not stored";
    EXPECT_EQ(t.text().size(), 8192u) << "a shorter write keeps the length";

    ProgramText full;
    const std::string most(ProgramText::kLimit - 1, ';');
    EXPECT_EQ(full.write(0, std::span(reinterpret_cast<const std::uint8_t*>(most.data()), most.size())).result,
              ProgramText::Result::stored);
    const auto over = full.write(most.size(), std::span(reinterpret_cast<const std::uint8_t*>("x"), 1));
    EXPECT_EQ(over.result, ProgramText::Result::too_long);
    EXPECT_EQ(over.needed, ProgramText::kLimit + 1);
    EXPECT_EQ(full.write(most.size(), std::span(reinterpret_cast<const std::uint8_t*>("\x1a"), 1)).result,
              ProgramText::Result::stored)
        << "a lone Ctrl-Z after the longest text adds nothing";
}

TEST_F(Files, HelloWorldRunsFromCtrlZAndEnds) {
    auto f = rig.open();
    rig.submit(f, "int main() { printf(\"hello, world\\n\"); return 7; }");
    EXPECT_EQ(rig.output(f), "hello, world\n");
    const StatusFields s = rig.status(f);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.exit_code, 7);
    EXPECT_EQ(s.error, 0);
    // The console has started: a lone Ctrl-Z is input now, nothing starts.
    Io z = rig.write(f, "\x1a", 200);
    ASSERT_TRUE(z.wait());
    EXPECT_EQ(z.status(), STATUS_INSUFFICIENT_RESOURCES) << "no program reads input";
    rig.close(f);
}

TEST_F(Files, EchoesInputLineByLine) {
    auto f = rig.open();
    rig.submit(f, "int main() { char line[100]; while (gets(line)) printf(\"echo: %s\\n\", line); return 0; }");
    for (const char* word : {"one", "two", "three"}) {
        Io r = rig.read(f, 4096);
        Io w = rig.write(f, std::string(word) + "\n");
        ASSERT_TRUE(w.wait());
        EXPECT_EQ(w.status(), STATUS_SUCCESS);
        EXPECT_EQ(w.bytes(), std::strlen(word) + 1);
        // The read completes when the program asks for its next line.
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r.text(), std::string("echo: ") + word + "\n");
    }
    rig.close(f);  // the program still waits for input: the close stops it
    EXPECT_EQ(rig.programs->open_files(), 0u);
}

TEST_F(Files, AReadBeforeAnyInputWaitsForIt) {
    auto f = rig.open();
    // A read on a file whose text was written but never started starts it.
    Io t = rig.write(f, "int main() { int c = getchar(); printf(\"got %c\", c); return 0; }");
    ASSERT_TRUE(t.wait());
    Io r = rig.read(f, 100);
    EXPECT_FALSE(r.done());
    Io w = rig.write(f, "x");
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.status(), STATUS_SUCCESS);
    EXPECT_EQ(r.text(), "got x");
    // A read that came before the end gets nothing, then the end of file.
    EXPECT_EQ(rig.output(f), "");
    Io eof = rig.read(f, 100);
    ASSERT_TRUE(eof.wait());
    EXPECT_EQ(eof.status(), STATUS_END_OF_FILE);
    rig.close(f);
}

TEST_F(Files, AReadPendingWhenTheProgramEndsGetsNothing) {
    auto f = rig.open();
    Io t = rig.write(f, "int main() { getchar(); return 0; }");
    ASSERT_TRUE(t.wait());
    Io r = rig.read(f, 100);  // starts it; the program waits for a byte
    Io w = rig.write(f, "q");
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.status(), STATUS_SUCCESS);
    EXPECT_EQ(r.bytes(), 0u);
    rig.close(f);
}

TEST_F(Files, WaitOptionsTurnWaitsIntoEnds) {
    auto f = rig.open();
    rig.submit(f, "int main() { wait_for_stdin(1, 0); printf(\"%d %d\", getchar(), wait_for_stdin(0, 5)); return 0; }");
    EXPECT_EQ(rig.output(f), "-1 0");
    rig.close(f);
}

TEST_F(Files, ErrorTerminationsAreReportedForCFilesOnly) {
    const char* program = "int main() {\n  int *p = 0;\n  return *p;\n}";
    for (const char* name : {"\\I\\C", "\\I\\P"}) {
        SCOPED_TRACE(name);
        const std::size_t before = rig.reports().size();
        auto f = rig.open(name);
        rig.submit(f, program);
        EXPECT_EQ(rig.output(f), "");
        const StatusFields s = rig.status(f);
        EXPECT_EQ(s.error, 89);
        EXPECT_EQ(s.exit_code, 89);
        EXPECT_EQ(s.line, 3);
        const auto reports = rig.reports();
        const bool reported =
            std::find(reports.begin() + std::ptrdiff_t(before), reports.end(),
                      "Error Termination Line 3: attempt to read from an invalid address") != reports.end();
        EXPECT_EQ(reported, std::string(name) == "\\I\\C");
        rig.close(f);
    }
}

TEST(IncludeFiles, AReportNamesTheIncludeFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("tw-programs-inc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "BAD.H") << "int bad() {\n  int *p = 0;\n  return *p;\n}\n";
    {
        ProgramRig rig({}, dir);
        auto f = rig.open("\\I\\C");
        rig.submit(f, "#include \"bad.h\"\nint main() { return bad(); }");
        EXPECT_EQ(rig.output(f), "");
        const auto reports = rig.reports();
        EXPECT_NE(std::find(reports.begin(), reports.end(),
                            "Error Termination bad.h Line 3: attempt to read from an invalid address"),
                  reports.end());
        Io name = rig.command(f, kCurrentFileName, 0, {}, 200);
        ASSERT_TRUE(name.wait());
        EXPECT_EQ(name.text(), std::string("bad.h") + '\0');
        rig.close(f);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(Files, TextBeyondTheLimitIsRefusedWithItsReport) {
    auto f = rig.open();
    Io ok = rig.write(f, std::string(ProgramText::kLimit - 1, ' '));
    ASSERT_TRUE(ok.wait());
    EXPECT_EQ(ok.status(), STATUS_SUCCESS);
    Io over = rig.write(f, "x", ProgramText::kLimit - 1);
    ASSERT_TRUE(over.wait());
    EXPECT_EQ(over.status(), STATUS_INVALID_PARAMETER);
    const auto reports = rig.reports();
    EXPECT_NE(std::find(reports.begin(), reports.end(),
                        "Requested C program is 262145 bytes long, maximum allowed is 262144."),
              reports.end());
    rig.close(f);
}

TEST_F(Files, CModeRunsTextThatNeverStartedAtTheClose) {
    auto c = rig.open("\\I\\C");
    Io t = rig.write(c,
                     "#include <stdio.h>\nint main() { FILE *f = fopen(\"ran.txt\", \"w\"); fputs(\"yes\", f); "
                     "fclose(f); return 0; }");
    ASSERT_TRUE(t.wait());
    rig.close(c);  // returns once the program has run
    std::ifstream in(rig.files_dir / "ran.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "yes");
    // P mode runs nothing at the close.
    auto p = rig.open("\\I\\P");
    Io u = rig.write(p, "int main() { fopen(\"not.txt\", \"w\"); return 0; }");
    ASSERT_TRUE(u.wait());
    rig.close(p);
    EXPECT_FALSE(std::filesystem::exists(rig.files_dir / "not.txt"));
}

TEST_F(Files, ACModeRunAtTheCloseEndsAfterTenSeconds) {
    auto c = rig.open("\\I\\C");
    Io t = rig.write(c, "int main() { for (;;) ; }");
    ASSERT_TRUE(t.wait());
    std::atomic<bool> closed{false};
    const std::int64_t start = rig.sys->kernel.clock().interrupt_time();
    std::thread closer([&] {
        rig.close(c);
        closed = true;
    });
    // The close waits on the virtual clock: move it until the close is done
    // (however late the closer gets to its wait).
    while (!closed) {
        rig.advance(kUnitsPerSecond);
        std::this_thread::yield();
    }
    closer.join();
    EXPECT_GE(rig.sys->kernel.clock().interrupt_time() - start, 10 * kUnitsPerSecond) << "it ran its ten seconds";
    EXPECT_EQ(rig.programs->running(), 0u);
}

TEST_F(Files, ACloseEndsEveryProgram) {
    // Looping, waiting for input, paused at a breakpoint, inside a function
    // stepped over: each close returns with the thread gone.
    struct Case {
        const char* name;
        const char* text;
        int breakpoint;
        bool step_over;
    };
    const Case cases[] = {
        {"loop", "int main() { for (;;) ; }", 0, false},
        {"input", "int main() { return getchar(); }", 0, false},
        {"paused", "int main() { int i = 0;\n  for (;;)\n    i++;\n}", 3, false},
        {"step over", "void spin() {\n  for (;;) ;\n}\nint main() { int i = 0;\n  i++;\n  spin();\n  return i;\n}", 6,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = rig.open();
        Io t = rig.write(f, c.text);
        ASSERT_TRUE(t.wait());
        if (c.breakpoint) {
            Io set = rig.command(f, kSetBreakpoint, c.breakpoint, {}, 4);
            ASSERT_TRUE(set.wait());
            EXPECT_EQ(set.data(), (std::vector<std::uint8_t>{1, 0, 0, 0}));
        }
        Io run = rig.command(f, kRun, 0, {}, 0);
        ASSERT_TRUE(run.wait());
        if (c.breakpoint) {
            StatusFields s;
            while (!(s = rig.status(f)).paused) std::this_thread::yield();
            EXPECT_EQ(s.pause_line, c.breakpoint);
        }
        if (c.step_over) {
            Io over = rig.command(f, kStepOver, 0, {}, 0);
            ASSERT_TRUE(over.wait());
        }
        rig.close(f);
        EXPECT_EQ(rig.programs->running(), 0u);
        EXPECT_EQ(rig.programs->open_files(), 0u);
    }
}

TEST_F(Files, MessagesAndCommandsGoToTheStatusRing) {
    // Drain what the driver's load left in the ring.
    std::vector<std::uint8_t> ring(4096);
    while (rig.sys->driver.read_status_strings(ring) != 0) {
    }
    transfer::testing::User user;
    user.uid = 1234;
    auto f = rig.open("\\I\\P", user);
    rig.submit(f, "#include <stdio.h>\nint main() { fputs(\"note\", stderr); system(\"make coffee\"); return 0; }");
    EXPECT_EQ(rig.output(f), "");
    // Records: length (16 bits), kind (16 bits), the tag (32 bits), the text.
    const std::size_t n = rig.sys->driver.read_status_strings(ring);
    struct Record {
        int kind;
        std::uint32_t tag;
        std::string text;
        bool operator==(const Record&) const = default;
    };
    std::vector<Record> records;
    for (std::size_t at = 0; at + 8 <= n;) {
        const std::size_t length = ring[at] | ring[at + 1] << 8;
        const int kind = std::int16_t(ring[at + 2] | ring[at + 3] << 8);
        const std::uint32_t tag =
            ring[at + 4] | ring[at + 5] << 8 | ring[at + 6] << 16 | std::uint32_t(ring[at + 7]) << 24;
        records.push_back(
            {kind, tag,
             std::string(ring.begin() + std::ptrdiff_t(at + 8), ring.begin() + std::ptrdiff_t(at + 8 + length))});
        at += 8 + length;
    }
    // The command names the local program's user (uid plus one) for the
    // service's launch check; messages carry no tag.
    EXPECT_EQ(records, (std::vector<Record>{{-1, 0, "note"}, {0, 1235, "make coffee"}}));
    rig.close(f);
}

TEST_F(Files, KernelCallbackFilesAreForKernelClientsOnly) {
    std::shared_ptr<FileObject> f;
    EXPECT_EQ(rig.sys->open_main("\\I\\K", f), STATUS_NO_SUCH_FILE);
    const auto reports = rig.reports();
    EXPECT_NE(std::find(reports.begin(), reports.end(),
                        "Only kernel mode requests can request direct callbacks on VME interrupts"),
              reports.end());
    auto k = rig.open("\\I\\K", User{}, true);
    ASSERT_TRUE(k);
    Io r = rig.read(k, 4);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.status(), STATUS_ACCESS_DENIED) << "a user-mode request on a kernel client's K file";
    EXPECT_EQ(rig.programs->open_files(), 0u) << "no Kernel C context behind K";
    EXPECT_EQ(rig.programs->handler_files(), 1u);
    rig.close(k);
}

TEST_F(Files, ProgramsOfTwoFilesShareNothing) {
    // Same names, their own data, heap, error variables and console.
    const char* text =
        "int counter; char *block;\n"
        "int main() { char line[50]; block = malloc(10); gets(line); counter = atoi(line);\n"
        "  open(\"missing.txt\", 0);\n"
        "  printf(\"%s %d %d %d\", line, counter * 2, errno(), free(block)); return counter; }";
    auto a = rig.open(), b = rig.open();
    rig.submit(a, text);
    rig.submit(b, text);
    Io ra = rig.read(a, 100), rb = rig.read(b, 100);
    Io wb = rig.write(b, "21\n");
    ASSERT_TRUE(rb.wait());
    EXPECT_FALSE(ra.done()) << "a still waits for its own input";
    Io wa = rig.write(a, "4\n");
    ASSERT_TRUE(ra.wait());
    EXPECT_EQ(rb.text(), "21 42 4 0");
    EXPECT_EQ(ra.text(), "4 8 4 0");
    EXPECT_EQ(rig.output(a), "");  // both have ended
    EXPECT_EQ(rig.output(b), "");
    EXPECT_EQ(rig.status(a).exit_code, 4);
    EXPECT_EQ(rig.status(b).exit_code, 21);
    rig.close(a);
    rig.close(b);
}

}  // namespace
}  // namespace tarnwick::programs::testing

// The debug channel as the assistant's debugger drives it: a scripted
// session (breakpoints, run, pause, status fields, watches, step, step over,
// resume, stop), the breakpoint table's limit, the short replies, and
// watches that the program thread does not answer in time.
#include <gtest/gtest.h>

#include <thread>

#include "driver/programs/debug_channel.h"
#include "driver/programs/tests/program_rig.h"

namespace tarnwick::programs::testing {
namespace {

using namespace platform;

class Debugger : public ::testing::Test {
protected:
    // Polls the status as the debugger does until the program pauses (or has
    // ended); the program pauses by itself, so only a fault keeps it from it
    // (and the test's time limit then ends the test).
    StatusFields until_paused(const std::shared_ptr<FileObject>& f) {
        for (;;) {
            const StatusFields s = rig.status(f);
            if (s.paused || !s.running) return s;
            std::this_thread::yield();
        }
    }
    std::string watch(const std::shared_ptr<FileObject>& f, std::string_view expression) {
        Io r = rig.command(f, kWatch, 0, expression, kCommandTextSize);
        EXPECT_TRUE(r.wait());
        const std::string t = r.text();
        EXPECT_FALSE(t.empty());
        EXPECT_EQ(t.back(), '\0') << "a text reply ends with a NUL";
        return t.empty() ? t : t.substr(0, t.size() - 1);
    }
    void send(const std::shared_ptr<FileObject>& f, std::int32_t code, std::int32_t argument = 0) {
        Io r = rig.command(f, code, argument, {}, 0);
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r.bytes(), 0u);
    }
    std::int32_t answer(const std::shared_ptr<FileObject>& f, std::int32_t code, std::int32_t argument) {
        Io r = rig.command(f, code, argument, {}, 4);
        EXPECT_TRUE(r.wait());
        EXPECT_EQ(r.bytes(), 4u);
        const auto d = r.data();
        return d.size() == 4 ? std::int32_t(d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24) : -99;
    }

    ProgramRig rig;
};

constexpr const char* kProgram =
    "int twice(int v) {\n"                    // 1
    "  return v * 2;\n"                       // 2
    "}\n"                                     // 3
    "int main() {\n"                          // 4
    "  int i, total = 0;\n"                   // 5
    "  char *name = \"loop\\tend\";\n"        // 6
    "  total = 0;\n"                          // 7
    "  for (i = 0; i < 3; i++)\n"             // 8
    "    total = total + twice(i);\n"         // 9
    "  printf(\"%s %d\\n\", name, total);\n"  // 10
    "  return total;\n"                       // 11
    "}\n";

TEST_F(Debugger, ScriptedSession) {
    auto f = rig.open("\\I\\P");
    Io text = rig.write(f, kProgram);
    ASSERT_TRUE(text.wait());
    EXPECT_EQ(watch(f, "i"), "Available when program paused/running.");
    EXPECT_EQ(answer(f, kSetBreakpoint, 9), 1);
    send(f, kRun);

    StatusFields s = until_paused(f);
    ASSERT_TRUE(s.paused);
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.exit_code, -1);
    EXPECT_EQ(s.pause_count, 1u);
    EXPECT_EQ(s.pause_line, 9);
    EXPECT_EQ(s.line, 9);
    EXPECT_EQ(s.file_index, 0);
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(watch(f, "i"), "int i=0");
    EXPECT_EQ(watch(f, "name"), "char *name->\"loop\\tend\"");
    EXPECT_EQ(watch(f, "nothing"), "nothing ??");

    // Step: into twice, at its first line.
    send(f, kStep);
    s = until_paused(f);
    EXPECT_EQ(s.pause_line, 2);
    EXPECT_EQ(s.pause_count, 1u) << "every resume starts the count again";
    EXPECT_EQ(watch(f, "v"), "int v=0");
    // Step over: out of twice, to the loop body of the next round.
    send(f, kStepOver);
    s = until_paused(f);
    EXPECT_EQ(s.pause_line, 9);
    EXPECT_EQ(watch(f, "i"), "int i=1");
    // Step over the call: twice's statements do not stop.  The next
    // statement is line 9 again, no new line, so stepping goes on into the
    // next call of twice.
    send(f, kStepOver);
    s = until_paused(f);
    EXPECT_EQ(s.pause_line, 2);
    EXPECT_EQ(watch(f, "v"), "int v=2");
    send(f, kStepOver);
    s = until_paused(f);
    EXPECT_EQ(s.pause_line, 10);
    EXPECT_EQ(watch(f, "total"), "int total=6");

    EXPECT_EQ(answer(f, kClearBreakpoint, 9), 1);
    Io out = rig.read(f, 100);
    send(f, kRun);  // resume
    ASSERT_TRUE(out.wait());
    EXPECT_EQ(out.text(), "loop\tend 6\n");
    EXPECT_EQ(rig.output(f), "");
    s = rig.status(f);
    EXPECT_FALSE(s.running);
    EXPECT_FALSE(s.paused);
    EXPECT_EQ(s.exit_code, 6);

    rig.close(f);
}

TEST_F(Debugger, BreakInAndStop) {
    auto f = rig.open("\\I\\P");
    Io text = rig.write(f, "int main() { int n = 0;\n  for (;;)\n    n++;\n}\n");
    ASSERT_TRUE(text.wait());
    send(f, kRun);
    send(f, kBreak);
    StatusFields s = until_paused(f);
    ASSERT_TRUE(s.paused) << "a break request pauses at the next statement";
    EXPECT_EQ(s.pause_line, 3);
    send(f, kStop);
    EXPECT_EQ(rig.output(f), "");
    s = rig.status(f);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.exit_code, -1) << "a stopped run ends with -1";
    // The file runs again on command: the text is taken afresh.
    send(f, kRun);
    send(f, kStop);
    EXPECT_EQ(rig.output(f), "");
    rig.close(f);
}

TEST_F(Debugger, BreakpointTableHoldsTwentyFive) {
    auto f = rig.open();
    for (int line = 100; line < 125; ++line) EXPECT_EQ(answer(f, kSetBreakpoint, line), 1) << line;
    EXPECT_EQ(answer(f, kSetBreakpoint, 200), 0) << "the 26th is refused";
    EXPECT_EQ(answer(f, kSetBreakpoint, 110), 1) << "one already set counts as done";
    EXPECT_EQ(answer(f, kClearBreakpoint, 110), 1);
    EXPECT_EQ(answer(f, kSetBreakpoint, 200), 1) << "a freed slot is used again";
    EXPECT_EQ(answer(f, kClearBreakpoint, 999), 1) << "an absent one counts as done";
    send(f, kClearBreakpoints);
    EXPECT_EQ(answer(f, kSetBreakpoint, 300), 1);
    rig.close(f);
}

TEST_F(Debugger, RepliesAndTheirSpaces) {
    auto f = rig.open();
    Io text = rig.write(f, "int main() { return 3; }");
    ASSERT_TRUE(text.wait());
    // The status block: its fields and nothing else.  The read's buffer is
    // filled with a pattern first; every byte not named is zero.
    Io r = rig.send(f, MajorFunction::Read, kDebugOffset, std::vector<std::byte>(kStatusBlockSize, std::byte{0xAA}));
    std::vector<std::byte> record(kCommandRecordSize);
    record[0] = std::byte{kStatus};
    Io w = rig.send(f, MajorFunction::Write, kDebugOffset, record);
    ASSERT_TRUE(r.wait());
    ASSERT_EQ(r.bytes(), kStatusBlockSize);
    const auto block = r.data();
    for (std::size_t i = 0; i < block.size(); ++i) {
        const bool field = (i >= 4 && i < 8) || i == 16 || i == 17 || (i >= 18 && i < 22) || (i >= 167 && i < 175) ||
                           (i >= 553 && i < 557) || (i >= 1139 && i < 1143);
        if (!field) {
            EXPECT_EQ(block[i], 0) << "reserved byte " << i;
        }
    }
    // Status replies need their whole space, else they are empty.
    Io small = rig.command(f, kStatus, 0, {}, kStatusBlockSize - 1);
    ASSERT_TRUE(small.wait());
    EXPECT_EQ(small.bytes(), 0u);
    Io brief = rig.command(f, kShortStatus, 0, {}, kShortStatusSize);
    ASSERT_TRUE(brief.wait());
    EXPECT_EQ(brief.bytes(), kShortStatusSize);
    // File names: a single NUL for the program text; cut to the space.
    Io name = rig.command(f, kFileNameOfIndex, 0, {}, 200);
    ASSERT_TRUE(name.wait());
    EXPECT_EQ(name.text(), std::string(1, '\0'));
    // A watch record of 8 bytes or less, and an unknown command.
    Io bare = rig.read(f, 10, kDebugOffset);
    Io w8 = rig.send(f, MajorFunction::Write, kDebugOffset,
                     std::vector<std::byte>{std::byte{12}, {}, {}, {}, {}, {}, {}, {}});
    ASSERT_TRUE(bare.wait());
    EXPECT_EQ(bare.text(), std::string("??") + '\0');
    Io unknown = rig.command(f, 77, 0, {}, 10);
    ASSERT_TRUE(unknown.wait());
    EXPECT_EQ(unknown.bytes(), 0u);
    // A record shorter than 4 bytes is taken and ignored.
    Io shortread = rig.read(f, 10, kDebugOffset);
    Io w2 = rig.send(f, MajorFunction::Write, kDebugOffset, std::vector<std::byte>(2));
    ASSERT_TRUE(w2.wait());
    EXPECT_EQ(w2.bytes(), 2u);
    ASSERT_TRUE(shortread.wait());
    EXPECT_EQ(shortread.bytes(), 0u);
    // A second debug read makes the first fail; a cancel ends the second.
    Io first = rig.read(f, 10, kDebugOffset);
    Io second = rig.read(f, 10, kDebugOffset);
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(first.status(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(second.done());
    EXPECT_TRUE(second.cancel());
    EXPECT_EQ(second.status(), STATUS_CANCELLED);
    rig.close(f);
}

TEST_F(Debugger, WatchesTheProgramDoesNotAnswerInTime) {
    auto f = rig.open();
    Io text = rig.write(f,
                        "int x = 5;\n"
                        "int slow() { return getchar(); }\n"
                        "int main() {\n"
                        "  x = 5;\n"
                        "  for (;;)\n"
                        "    x = x;\n"
                        "}\n");
    ASSERT_TRUE(text.wait());
    EXPECT_EQ(answer(f, kSetBreakpoint, 6), 1);
    send(f, kRun);
    ASSERT_TRUE(until_paused(f).paused);
    // The watch calls a function that waits for input: no answer within
    // the second the client waits.
    Io late = rig.command(f, kWatch, 0, "slow()", kCommandTextSize);
    EXPECT_FALSE(late.done());
    Io busy = rig.command(f, kWatch, 0, "x", kCommandTextSize);
    ASSERT_TRUE(busy.wait());
    EXPECT_EQ(busy.text(), std::string("??Previous watch not finished.") + '\0');
    rig.advance(DebugChannel::kWatchWait - 1);
    EXPECT_FALSE(late.done());
    rig.advance(1);
    ASSERT_TRUE(late.wait());
    EXPECT_EQ(late.text(), std::string("??Execution thread not responding.") + '\0');
    // The answer comes once input arrives; it is dropped, and the next watch
    // gets its own answer.
    Io in = rig.write(f, "A");
    ASSERT_TRUE(in.wait());
    EXPECT_EQ(watch(f, "x"), "int x=5");
    rig.close(f);
}

TEST_F(Debugger, AWatchOfAProgramBlockedOutsideAStatementTimesOut) {
    auto f = rig.open();
    // Once "ready" is out, the program is past its last statement start
    // and waits inside the statement for input.
    Io text = rig.write(f,
                        "#include <stdio.h>\nint main() { int c;\n  c = (printf(\"ready\"), fflush(stdout), "
                        "getchar());\n  return c; }");
    ASSERT_TRUE(text.wait());
    Io ready = rig.read(f, 100);  // starts it
    ASSERT_TRUE(ready.wait());
    EXPECT_EQ(ready.text(), "ready");
    Io r = rig.command(f, kWatch, 0, "c", kCommandTextSize);
    EXPECT_FALSE(r.done());
    rig.advance(DebugChannel::kWatchWait);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.text(), std::string("??Execution thread not responding.") + '\0');
    rig.close(f);
}

}  // namespace
}  // namespace tarnwick::programs::testing

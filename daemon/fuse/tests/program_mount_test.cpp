// Kernel C files through the real V drive mount: programs written to I/C,
// their console, their end and its report, the text limit, C mode's run at
// close, two programs at once, a client killed mid-run, and the debug and
// generator offsets of the same file.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/fuse/tests/mounted_host.h"
#include "platform/le_fields.h"

namespace tarnwick::frontend::testing {
namespace {

class ProgramMount : public MountedHost {
protected:
    void SetUp() override {
        MountedHost::SetUp();
        if (IsSkipped()) return;
        start(false);
        handle_ = host_->driver().reporter().add_listener([this](const driver::Report& r) {
            std::lock_guard lock(mutex_);
            reports_.push_back(daemon::ConsoleLog::line_of(r));
        });
    }
    void TearDown() override {
        if (host_) host_->driver().reporter().remove_listener(handle_);
        MountedHost::TearDown();
    }
    bool reported(const std::string& text) {
        std::lock_guard lock(mutex_);
        return std::any_of(reports_.begin(), reports_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    int open_program(const char* name = "C") {
        const int fd = ::open((vdrive_ / "I" / name).c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0) << errno;
        return fd;
    }
    static bool put(int fd, std::string_view bytes) {
        return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // The text and a Ctrl-Z, as a shell user writes them.
    static void submit(int fd, std::string_view text) {
        ASSERT_TRUE(put(fd, text)) << errno;
        ASSERT_TRUE(put(fd, "\x1a")) << errno;
    }
    static std::string read_some(int fd) {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    static std::string read_to_end(int fd) {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(n, 0) << errno;
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> reports_;
    int handle_ = 0;
};

TEST_F(ProgramMount, HelloWorldFromTheShellsPointOfView) {
    TW_REQUIRE_FUSE();
    const int fd = open_program();
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::stat((vdrive_ / "I" / "C").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x70000000) << "the entry of an open Kernel C file";
    submit(fd, "int main() { printf(\"hello, world\\n\"); return 0; }");
    EXPECT_EQ(read_to_end(fd), "hello, world\n");
    ::close(fd);
}

TEST_F(ProgramMount, EchoesStandardInputLineByLine) {
    TW_REQUIRE_FUSE();
    const int fd = open_program();
    submit(fd, "int main() { char line[100]; while (gets(line)) printf(\"> %s\\n\", line); return 0; }");
    for (const std::string line : {"first", "second", "third"}) {
        ASSERT_TRUE(put(fd, line + "\n"));
        EXPECT_EQ(read_some(fd), "> " + line + "\n");
    }
    ::close(fd);
}

TEST_F(ProgramMount, AReadBeforeAnyInputStaysPendingThenCompletes) {
    TW_REQUIRE_FUSE();
    const int fd = open_program();
    submit(fd, "int main() { int c = getchar(); printf(\"got %c\\n\", c); return 0; }");
    // The reader takes no file position (a read() would hold the file's
    // position lock while it waits, and so keep the write out).
    std::string got;
    std::thread reader([&] {
        char buf[100];
        const ssize_t n = ::pread(fd, buf, sizeof buf, 0);  // waits in the driver
        if (n > 0) got.assign(buf, std::size_t(n));
    });
    ASSERT_TRUE(put(fd, "z"));
    reader.join();
    EXPECT_EQ(got, "got z\n");
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
}

TEST_F(ProgramMount, ANumberedErrorEndsWithItsReportInTheLog) {
    TW_REQUIRE_FUSE();
    const int fd = open_program();
    submit(fd, "int main() {\n  int x = 0;\n  return 1 / x;\n}");
    EXPECT_EQ(read_to_end(fd), "");
    EXPECT_TRUE(reported("Tarnwick(cinit,"));
    EXPECT_TRUE(reported("Error Termination Line 3: divide by 0"));
    ::close(fd);
}

TEST_F(ProgramMount, TextUpToTheLimitIsTakenAndBeyondRefused) {
    TW_REQUIRE_FUSE();
    const int ok = open_program("P");
    const std::string most(262143, ' ');
    EXPECT_EQ(::write(ok, most.data(), most.size()), ssize_t(most.size()));
    ::close(ok);
    const int over = open_program("P");
    const std::string all(262144, ' ');
    // However the kernel cuts the write into pieces, the piece that would
    // pass the limit is refused: not all bytes are taken, and the rest fails.
    std::size_t taken = 0;
    ssize_t n = 0;
    while (taken < all.size() && (n = ::pwrite(over, all.data() + taken, all.size() - taken, off_t(taken))) > 0)
        taken += std::size_t(n);
    EXPECT_LT(taken, all.size());
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(reported("Requested C program is 262145 bytes long, maximum allowed is 262144."));
    ::close(over);
}

TEST_F(ProgramMount, CModeRunsItsTextAtTheClose) {
    TW_REQUIRE_FUSE();
    const int fd = open_program("C");
    ASSERT_TRUE(put(fd,
                    "#include <stdio.h>\nint main() { FILE *f = fopen(\"at-close.txt\", \"w\");"
                    " fputs(\"ran\", f); fclose(f); return 0; }"));
    ::close(fd);
    settle();  // the release, and with it the run, is over
    std::ifstream in(dir_ / "kernelc-files" / "at-close.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "ran");
}

TEST_F(ProgramMount, TwoProgramsAtOnce) {
    TW_REQUIRE_FUSE();
    const int a = open_program(), b = open_program();
    const char* text = "int main() { char s[50]; int n = 0; while (gets(s)) printf(\"%d:%s\\n\", ++n, s); return n; }";
    submit(a, text);
    submit(b, text);
    ASSERT_TRUE(put(a, "a1\n"));
    ASSERT_TRUE(put(b, "b1\n"));
    EXPECT_EQ(read_some(b), "1:b1\n");
    EXPECT_EQ(read_some(a), "1:a1\n");
    ASSERT_TRUE(put(b, "b2\n"));
    EXPECT_EQ(read_some(b), "2:b2\n");
    ::close(a);
    ::close(b);
    settle();
    EXPECT_EQ(host_->programs()->open_files(), 0u);
}

TEST_F(ProgramMount, AClientKilledMidRunLeavesNothingBehind) {
    TW_REQUIRE_FUSE();
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open((vdrive_ / "I" / "C").c_str(), O_RDWR | O_CLOEXEC);
        const char text[] = "int main() { int c; while ((c = getchar()) != -1) putchar(c); return 0; }\x1a";
        if (fd < 0 || ::write(fd, text, sizeof text - 1) != ssize_t(sizeof text - 1)) ::_exit(1);
        if (::write(ready[1], "r", 1) != 1) ::_exit(1);
        char buf[16];
        (void)::read(fd, buf, sizeof buf);  // waits for output that never comes
        ::_exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(host_->programs()->open_files(), 1u);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    settle();
    EXPECT_EQ(host_->programs()->open_files(), 0u);
    EXPECT_EQ(host_->programs()->running(), 0u);
    EXPECT_EQ(host_->dispatch()->open_files(), 0u);
}

TEST_F(ProgramMount, DebugAndGeneratorOffsetsOfTheSameFile) {
    TW_REQUIRE_FUSE();
    const int fd = open_program("P");
    ASSERT_TRUE(put(fd, "int main() { return 5; }"));
    // A status command: the reply read waits at the debug offset while the
    // command is written there.
    std::vector<std::uint8_t> block(1536, 0xAA);
    std::atomic<ssize_t> got{-1};
    std::thread reader([&] { got = ::pread(fd, block.data(), block.size(), 0x60000000); });
    // A command written before the read has reached the driver has no reply
    // space; the read then waits for the next one.
    std::uint8_t record[156] = {1};  // command 1: status
    while (got < 0) {
        ASSERT_EQ(::pwrite(fd, record, sizeof record, 0x60000000), ssize_t(sizeof record));
        std::this_thread::yield();
    }
    reader.join();
    EXPECT_EQ(got, 1536);
    EXPECT_EQ(platform::get_le(std::span<const std::uint8_t>(block), 16, 1), 0u) << "not running";
    // Generator keys: this chassis has no bridge, so the generation is refused.
    std::uint8_t make[8] = {3, 0, 0, 0, 0x42, 0, 0, 0};
    EXPECT_EQ(::pwrite(fd, make, sizeof make, 0x50000000), 8);
    std::uint8_t answer[4] = {};
    EXPECT_EQ(::pread(fd, answer, sizeof answer, 0x50000010), 4);
    EXPECT_EQ(platform::get_le(std::span<const std::uint8_t>(answer), 0, 4), 254u);
    errno = 0;
    EXPECT_EQ(::pread(fd, answer, sizeof answer, 0x50000001), -1);
    EXPECT_EQ(errno, EINVAL);
    ::close(fd);
}

}  // namespace
}  // namespace tarnwick::frontend::testing

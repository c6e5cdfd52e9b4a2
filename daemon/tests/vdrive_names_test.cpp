// Names and errors on the V drive as a shell user meets them, through the
// real tarnwickd on the built-in chassis.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "daemon/tests/daemon_process.h"

namespace tarnwick::daemon::testing {
namespace {

TEST_F(Tarnwickd, NamesAndErrorsAsAShellUserMeetsThem) {
    REQUIRE_FUSE();
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    const auto v = state_ / "V";
    // 100h bytes of A32 memory, binary.
    const std::string range = "sEa(a000#100)t(2A)f(B)";
    const int w = ::open((v / "M" / range).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0) << errno;
    EXPECT_EQ(::pwrite(w, "Tarnwick", 8, 0), 8);

    // The service letter ignores case, and an extension is no part of the
    // resource: both name the same range.
    for (const std::string& name : {"m/" + range, "M/" + range + ".txt", "m/" + range + ".bin"}) {
        SCOPED_TRACE(name);
        const int r = ::open((v / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(r, 0) << errno << "\n" << d.output();
        char back[8] = {};
        EXPECT_EQ(::pread(r, back, sizeof back, 0), 8);
        EXPECT_EQ(std::string(back, 8), "Tarnwick");
        struct stat st {};
        EXPECT_EQ(::fstat(r, &st), 0);
        EXPECT_EQ(st.st_size, 0x100) << "the open's entry, found under the name as typed";
        ::close(r);
    }

    // Past the end of the range a write finds no space, and one that
    // straddles the end is short, as on a block device.
    errno = 0;
    EXPECT_EQ(::pwrite(w, "xy", 2, 0x100), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(::pwrite(w, "abcd", 4, 0xFE), 2);
    ::close(w);
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

}  // namespace
}  // namespace tarnwick::daemon::testing

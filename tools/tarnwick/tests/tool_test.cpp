// The tarnwick tool against the real tarnwickd: what it shows of the
// daemon's messages, models, chassis and system information, and how it
// fails.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/tests/daemon_process.h"
#include "tarnwick_version.h"

namespace tarnwick::daemon::testing {
namespace {

class Tool : public Tarnwickd {
protected:
    // The tool run to its end: exit status and everything it printed.
    std::pair<int, std::string> tool(std::vector<std::string> args, DaemonSetup setup = {}) {
        setup.program = TARNWICK_TOOL_PATH;
        Daemon run(std::move(args), setup);
        const int status = run.wait_exit();
        return {status, run.output()};
    }
    std::string socket() const { return (state_ / "status.sock").string(); }
};

TEST_F(Tool, ShowsTheDaemonsMessagesAndFollowsNewOnes) {
    REQUIRE_FUSE();
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    const auto refuse = [&](const std::string& name) {
        const int fd = ::open((state_ / "V" / "M" / name).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(fd, -1);
        if (fd >= 0) ::close(fd);
    };
    refuse("sXa(a000#100)");
    const auto [status, text] = tool({"--socket", socket(), "status"});
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("Tarnwick(space_letter.cpp,"), std::string::npos) << text;
    EXPECT_NE(text.find("sX is unknown."), std::string::npos) << text;

    // Following: the kept line first, then a refusal made meanwhile.
    DaemonSetup as_tool;
    as_tool.program = TARNWICK_TOOL_PATH;
    Daemon follow({"--socket", socket(), "status", "-f"}, as_tool);
    ASSERT_TRUE(follow.wait_for("sX is unknown.")) << follow.output();
    refuse("sEa(a000#100)t(9)");
    ASSERT_TRUE(follow.wait_for("after T( (transfer width specifier). Not 9")) << follow.output();
    follow.signal(SIGTERM);
    follow.wait_exit();
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

TEST_F(Tool, DescribesTheModelsTheChassisAndTheBoard) {
    REQUIRE_FUSE();
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    const auto [m_status, models] = tool({"--socket", socket(), "models"});
    EXPECT_EQ(m_status, 0);
    EXPECT_NE(models.find("* XVME655       Universe  XYCOM            XVME655          655"), std::string::npos)
        << models;
    EXPECT_NE(models.find("  GENERIC       generic   UNKNOWN          GENERIC-NONVME   0\n"), std::string::npos)
        << models;
    EXPECT_NE(models.find("  RADSTONESE1   TSI148    RADSTONE         ScreamingEagle   1\n"), std::string::npos) << models;
    EXPECT_EQ(std::count(models.begin(), models.end(), '\n'), 28) << "a heading and the 27 rows";

    const auto [c_status, chassis] = tool({"--socket", socket(), "chassis"});
    EXPECT_EQ(c_status, 0);
    EXPECT_TRUE(
        chassis.starts_with("# The machine of this tarnwickd: the built-in chassis, CPU model XVME655 "
                            "(Universe back-end).\n"))
        << chassis;
    EXPECT_NE(chassis.find("[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000"), std::string::npos)
        << chassis;

    const auto [i_status, info] = tool({"--socket", socket(), "info"});
    EXPECT_EQ(i_status, 0);
    EXPECT_TRUE(info.starts_with("Vendor XYCOM.  Model XVME655.  Rev 655.\nPCI bus 0, slot ")) << info;
    EXPECT_NE(info.find(": vendor 10E3h, device 0h\nDEVSEL timing: "), std::string::npos) << info;
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

TEST_F(Tool, FailsClearly) {
    std::filesystem::create_directories(state_);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--socket", socket(), "status"}, 1, "cannot reach tarnwickd at " + socket() + ": No such file or directory"},
        {{"frobnicate"}, 2, "tarnwick: unknown command: frobnicate\nusage: tarnwick"},
        {{}, 2, "tarnwick: no command given"},
        {{"status", "-x"}, 2, "status takes only -f (--follow)"},
        {{"models", "all"}, 2, "models takes no arguments"},
        {{"--socket"}, 2, "--socket needs a path"},
        {{"--version"}, 0, "tarnwick (Tarnwick) " TARNWICK_VERSION "\n"},
        {{"help"}, 0, "  status [-f]    the driver's messages"},
    };
    for (const Case& c : cases) {
        const auto [status, text] = tool(c.args);
        EXPECT_EQ(status, c.status) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

// The socket reaches those the mounts reach: its mode and group are theirs,
// and anyone else is turned away by the file system.
TEST_F(Tool, TheSocketHasTheMountsModeAndGroup) {
    REQUIRE_FUSE();
    if (::geteuid() != 0) GTEST_SKIP() << "runs the tool as another user";
    Daemon d({"--state-dir", state_.string(), "--mount-mode", "0640"});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    struct stat st {};
    ASSERT_EQ(::stat(socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::filesystem::permissions(state_, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    DaemonSetup nobody;
    nobody.user = {65534, 65534};
    const auto [status, text] = tool({"--socket", socket(), "models"}, nobody);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

}  // namespace
}  // namespace tarnwick::daemon::testing

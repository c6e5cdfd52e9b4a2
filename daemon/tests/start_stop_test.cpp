// Starting, refusing and stopping the real tarnwickd: one daemon per state
// directory, no mount over a live one, an ordered stop on every signal that
// can be waited for, no mount left behind by a crash, a settings file the
// daemon only reads, the service manager told when it is ready.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "daemon/tests/daemon_process.h"

namespace tarnwick::daemon::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Name, size, inode and modification time of every file below dir: what
// would show any write, replacement or new file.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        out[e.path().string()] = std::to_string(st.st_size) + " " + std::to_string(st.st_ino) + " " +
                                 std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

const std::string kRegistry =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Tarnwick\\Parameters]\n"
    "\"CPU_Model\"=\"XVME655\"\n";

TEST_F(Tarnwickd, ASecondDaemonOnTheSameStateDirectoryStopsAtOnceAndChangesNothing) {
    REQUIRE_FUSE();
    Daemon first({"--state-dir", state_.string()});
    ASSERT_TRUE(first.wait_for("running until")) << first.output();
    // The mounts live elsewhere for this look: they are the first daemon's.
    const auto before = snapshot(state_ / ".");
    // Its own V drive and sockets: only the state directory is shared.
    Daemon second({"--state-dir", state_.string(), "--vdrive", (state_ / "V2").string(), "--device",
                   (state_ / "D2").string(), "--map-socket", (state_ / "m2.sock").string(), "--status-socket",
                   (state_ / "c2.sock").string()});
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_NE(second.output().find("is in use by another tarnwickd (pid " + std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.output();
    EXPECT_EQ(snapshot(state_ / "."), before);
    EXPECT_FALSE(fs::exists(state_ / "V2"));
    EXPECT_EQ(names_in(state_ / "V").size(), 7u) << "the first daemon still serves";
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0) << first.output();
}

TEST_F(Tarnwickd, NoMountGoesOverALiveMountOrOverFilesUnlessAllowed) {
    REQUIRE_FUSE();
    const fs::path shared = state_ / "V";
    Daemon first({"--state-dir", (state_ / "a").string(), "--vdrive", shared.string()});
    ASSERT_TRUE(first.wait_for("running until")) << first.output();
    Daemon stacked({"--state-dir", (state_ / "b").string(), "--vdrive", shared.string()});
    EXPECT_EQ(stacked.wait_exit(), 1);
    EXPECT_NE(stacked.output().find(shared.string() + " is mounted already"), std::string::npos) << stacked.output();
    EXPECT_EQ(names_in(shared).size(), 7u);
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0);

    // A directory with something in it is hidden only when asked for.
    const fs::path busy = state_ / "busy";
    fs::create_directories(busy);
    std::ofstream(busy / "notes.txt") << "mine\n";
    Daemon refused({"--state-dir", (state_ / "c").string(), "--vdrive", busy.string()});
    EXPECT_EQ(refused.wait_exit(), 1);
    EXPECT_NE(refused.output().find(busy.string() + " is not empty"), std::string::npos) << refused.output();
    Daemon allowed({"--state-dir", (state_ / "c").string(), "--vdrive", busy.string(), "--allow-non-empty"});
    ASSERT_TRUE(allowed.wait_for("running until")) << allowed.output();
    EXPECT_EQ(names_in(busy).size(), 7u);
    allowed.signal(SIGTERM);
    EXPECT_EQ(allowed.wait_exit(), 0);
    EXPECT_EQ(contents(busy / "notes.txt"), "mine\n");
}

// Every signal that would end the process and can be waited for stops it
// in order; a crash's signal still ends it, without leaving its mounts
// behind; SIGPIPE is ignored.
TEST_F(Tarnwickd, NoSignalLeavesAMountBehind) {
    REQUIRE_FUSE();
    struct Case {
        int signal;
        bool orderly;
    };
    for (const Case c : {Case{SIGHUP, true}, Case{SIGQUIT, true}, Case{SIGUSR1, true}, Case{SIGALRM, true},
                         Case{SIGRTMIN + 3, true}, Case{SIGSEGV, false}, Case{SIGABRT, false}}) {
        SCOPED_TRACE(strsignal(c.signal));
        Daemon d({"--state-dir", state_.string()});
        ASSERT_TRUE(d.wait_for("running until")) << d.output();
        d.signal(c.signal);
        const int status = d.wait_exit();
        if (c.orderly) {
            EXPECT_EQ(status, 0) << d.output();
            EXPECT_NE(d.output().find("shutting down"), std::string::npos) << d.output();
        } else {
            EXPECT_NE(status, 0) << d.output();
        }
        EXPECT_FALSE(mounted(state_ / "V"));
        EXPECT_FALSE(mounted(state_ / "TARNWICK"));
        struct stat st {};
        EXPECT_EQ(::stat((state_ / "V").c_str(), &st), 0) << std::strerror(errno);
    }
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    d.signal(SIGPIPE);
    EXPECT_EQ(names_in(state_ / "V").size(), 7u) << "still serving after SIGPIPE";
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

// The settings file is only read: a start neither rewrites it nor needs to
// (the resource map is kept in memory), so it may sit on a read-only file
// system; the state directory must be writable and says so when not.
TEST_F(Tarnwickd, TheSettingsFileIsOnlyRead) {
    REQUIRE_FUSE();
    const fs::path settings = state_ / "etc";
    fs::create_directories(settings);
    std::ofstream(settings / "registry.reg") << kRegistry;
    const auto before = snapshot(settings);
    const std::vector<std::string> args = {"--state-dir", (state_ / "s").string(), "--registry",
                                           (settings / "registry.reg").string()};
    for (int run = 0; run < 2; ++run) {
        Daemon d(args);
        ASSERT_TRUE(d.wait_for("running until")) << d.output();
        d.signal(SIGTERM);
        EXPECT_EQ(d.wait_exit(), 0) << d.output();
    }
    EXPECT_EQ(snapshot(settings), before);

    if (::geteuid() != 0) GTEST_SKIP() << "the rest needs root (a read-only bind mount, another user)";
    // The settings directory read-only even to root.
    ASSERT_EQ(::mount(settings.c_str(), settings.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, settings.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    {
        Daemon d(args);
        ASSERT_TRUE(d.wait_for("running until")) << d.output();
        d.signal(SIGTERM);
        EXPECT_EQ(d.wait_exit(), 0) << d.output();
    }
    ::umount2(settings.c_str(), MNT_DETACH);
    EXPECT_EQ(snapshot(settings), before);

    // A state directory its user may not write in.
    fs::permissions(state_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const fs::path locked = state_ / "locked";
    fs::create_directories(locked);
    DaemonSetup nobody;
    nobody.user = {65534, 65534};
    Daemon d({"--state-dir", locked.string(), "--registry", (settings / "registry.reg").string()}, nobody);
    EXPECT_EQ(d.wait_exit(), 1);
    EXPECT_NE(
        d.output().find("cannot create the lock file " + (locked / "tarnwickd.lock").string() + ": Permission denied"),
        std::string::npos)
        << d.output();
}

// Readiness reaches the service manager's socket once the mounts are up,
// and the stop is announced; with stderr as the journal every line carries
// its priority.
TEST_F(Tarnwickd, TellsTheServiceManagerAndWritesForTheJournal) {
    REQUIRE_FUSE();
    fs::create_directories(state_);
    const fs::path socket_path = state_ / "notify.sock";
    const int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(manager, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(manager, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    const auto receive = [&] {
        char buf[512] = {};
        timeval limit{20, 0};
        ::setsockopt(manager, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const ssize_t n = ::recv(manager, buf, sizeof buf - 1, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    };
    DaemonSetup setup;
    setup.environment = {{"NOTIFY_SOCKET", socket_path.string()}};
    Daemon d({"--state-dir", state_.string()}, setup);
    const std::string ready = receive();
    EXPECT_TRUE(ready.starts_with("READY=1\n")) << ready;
    EXPECT_TRUE(mounted(state_ / "V")) << "ready only once the V drive is there";
    d.signal(SIGTERM);
    EXPECT_EQ(receive(), "STOPPING=1");
    EXPECT_EQ(d.wait_exit(), 0);
    ::close(manager);

    // With stderr as the journal, each line leads with its priority: the
    // driver's load-time report a warning, the daemon's failure an error.
    DaemonSetup journal;
    journal.stderr_is_journal = true;
    Daemon j({"--state-dir", state_.string(), "--model", "NOSUCHBOARD"}, journal);
    EXPECT_EQ(j.wait_exit(), 1);
    EXPECT_NE(j.output().find("<4>Tarnwick(driver.cpp,"), std::string::npos) << j.output();
    EXPECT_NE(j.output().find("<3>tarnwickd: driver load failed"), std::string::npos) << j.output();
    EXPECT_NE(j.output().find("\n<3>CPU models: "), std::string::npos) << j.output();
    Daemon plain({"--state-dir", state_.string(), "--model", "NOSUCHBOARD"});
    EXPECT_EQ(plain.wait_exit(), 1);
    EXPECT_EQ(plain.output().find("<"), std::string::npos) << plain.output();
}

}  // namespace
}  // namespace tarnwick::daemon::testing

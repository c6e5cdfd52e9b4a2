#pragma once
// The real tarnwickd as the tests run it: a child process with its output
// on a pipe, and a fixture that gives each test a state directory of its
// own and detaches whatever a failing test left mounted there.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::daemon::testing {

struct DaemonSetup {
    // Another program run the same way (the tarnwick tool); empty: tarnwickd.
    std::string program;
    // Extra environment of the child.
    std::vector<std::pair<std::string, std::string>> environment;
    // Run as this user and group (the test must be root), no other groups.
    std::optional<std::pair<uid_t, gid_t>> user;
    // JOURNAL_STREAM names the child's stderr, as under a service manager
    // whose journal takes the output.
    bool stderr_is_journal = false;
};

// A child tarnwickd with its stderr (and stdout) on a pipe.  Without a
// --vdrive argument the V drive goes into the state directory, never the
// working directory.  Another program runs with its arguments as given.
class Daemon {
public:
    explicit Daemon(std::vector<std::string> args, const DaemonSetup& setup = {});
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Reads output until it contains text or the pipe closes; the limit only
    // guards against a hung child.
    bool wait_for(const std::string& text);
    // Waits for the exit; returns the exit status (-signal when killed).
    int wait_exit();
    void signal(int sig);
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;  // the wait status, once reaped
    int out_ = -1;
    std::string output_;
};

bool fuse_available();

#define REQUIRE_FUSE()                                  \
    if (!::tarnwick::daemon::testing::fuse_available()) \
    GTEST_SKIP() << "/dev/fuse is not available: the daemon cannot mount"

// Whether path is a mount point now (the kernel's own table).
bool mounted(const std::filesystem::path& path);

std::vector<std::string> names_in(const std::filesystem::path& dir);

class Tarnwickd : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path state_;
};

}  // namespace tarnwick::daemon::testing

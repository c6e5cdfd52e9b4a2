#include "daemon/tests/daemon_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "daemon/fuse/mount_point.h"

namespace tarnwick::daemon::testing {

Daemon::Daemon(std::vector<std::string> args, const DaemonSetup& setup) {
    for (std::size_t i = 0; setup.program.empty() && i + 1 < args.size(); ++i) {
        if (args[i] == "--state-dir" && std::find(args.begin(), args.end(), "--vdrive") == args.end()) {
            const std::string state = args[i + 1];
            args.push_back("--vdrive");
            args.push_back(state + "/V");
            break;
        }
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    struct stat st {};
    ::fstat(fds[1], &st);
    const std::string journal = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        for (const auto& [name, value] : setup.environment) ::setenv(name.c_str(), value.c_str(), 1);
        if (setup.stderr_is_journal) ::setenv("JOURNAL_STREAM", journal.c_str(), 1);
        if (setup.user &&
            (::setgroups(0, nullptr) != 0 || ::setgid(setup.user->second) != 0 || ::setuid(setup.user->first) != 0))
            ::_exit(126);
        std::vector<char*> argv;
        std::string exe = setup.program.empty() ? TARNWICKD_PATH : setup.program;
        argv.push_back(exe.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
}

Daemon::~Daemon() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
}

bool Daemon::wait_for(const std::string& text) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output_.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return output_.find(text) != std::string::npos;
        output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

int Daemon::wait_exit() {
    wait_for("\x01never\x01");  // drain to end of output
    if (pid_ > 0 && ::waitpid(pid_, &status_, 0) == pid_) pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
}

// A reaped child's pid may name another process by now, and -1 names them all.
void Daemon::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

bool fuse_available() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool mounted(const std::filesystem::path& path) { return frontend::is_mount_point(path); }

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void Tarnwickd::SetUp() {
    state_ = std::filesystem::temp_directory_path() / ("tw_daemon_" + std::to_string(::getpid()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(state_);
}

void Tarnwickd::TearDown() {
    // A daemon killed by a failing test leaves its mounts behind: detach
    // every mount below the state directory before removing it.
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    std::vector<std::string> points;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        fields >> id >> parent >> dev >> root >> point;
        if (point.rfind(state_.string(), 0) == 0) points.push_back(point);
    }
    for (const auto& p : points) ::umount2(p.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::permissions(state_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(state_, ec);
}

}  // namespace tarnwick::daemon::testing

#pragma once
// Programs of the system run as child processes by tests: tarnwickd,
// helmcraft, msgdemo.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace tarnwick::assistant::testing {

// A child process with its output on a pipe.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv = {const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_.reset(fds[0]);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Reads output until it holds `text`; the limit only guards a hung child.
    bool wait_for(const std::string& text, int seconds = 20) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (output_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            pollfd p{out_.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::read(out_.get(), buf, sizeof buf);
            if (n <= 0) return output_.find(text) != std::string::npos;
            output_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Once the child is reaped its pid may name another process at any
    // moment (pids wrap soon on a busy machine), and -1 names them all: no
    // signal goes out after that.
    int wait_exit() {
        if (pid_ > 0 && ::waitpid(pid_, &status_, 0) == pid_) pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    }
    // Asks the child to end (a daemon then unmounts) and waits for it.
    int terminate() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        return wait_exit();
    }
    bool running() {
        if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;  // the wait status, once reaped
    platform::UniqueFd out_;
    std::string output_;
};

inline bool fuse_available() {
    platform::UniqueFd fd(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    return static_cast<bool>(fd);
}

// Waits for a condition that another process makes true; the limit only
// guards against a hung child.
template <class F>
inline bool eventually(F&& done, int seconds = 20) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// tarnwickd on its default chassis with its state and V drive in `dir`,
// and on request helmcraft's service host beside it; both are stopped by
// SIGTERM at the end (the daemon then unmounts).
class RunningSystem {
public:
    RunningSystem(std::string tarnwickd, std::string helmcraft, const std::filesystem::path& dir)
        : state(dir / "state"), vdrive(dir / "V"), helmcraft_(std::move(helmcraft)), notify_path_(dir / "notify") {
        settings = {"--state-dir", state.string(), "--vdrive", vdrive.string()};
        daemon = std::make_unique<Child>(tarnwickd, settings);
        started = daemon->wait_for("V drive on");
    }
    ~RunningSystem() {
        if (service) service->terminate();
        if (daemon) daemon->terminate();
    }

    // The service host as systemd would start it, told to report readiness
    // on a socket of ours; true once it said READY=1 (its twelve slots wait).
    bool start_service() {
        notify_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, notify_path_.c_str());
        if (::bind(notify_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
        std::vector<std::string> args = settings;
        args.push_back("--service");
        service = std::make_unique<Child>(helmcraft_, args,
                                          std::vector<std::string>{"NOTIFY_SOCKET=" + notify_path_.string()});
        for (;;) {
            pollfd p{notify_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1) return false;
            char buffer[512];
            const ssize_t n = ::recv(notify_.get(), buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            if (std::string(buffer, static_cast<std::size_t>(n)).find("READY=1") != std::string::npos) return true;
        }
    }

    bool started = false;
    std::filesystem::path state, vdrive;
    std::vector<std::string> settings;  // --state-dir and --vdrive, for every program
    std::unique_ptr<Child> daemon, service;

private:
    std::string helmcraft_;
    std::filesystem::path notify_path_;
    platform::UniqueFd notify_;
};

}  // namespace tarnwick::assistant::testing

// helmcraft against a running tarnwickd on its default chassis: the service
// host relays a master file's bus-error message to the opener's message
// endpoint, wakes the window program when the driver logs, and a second
// window program only wakes the first.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "assistant/tests/fakes.h"
#include "library/include/tarnwick.h"
#include "platform/unique_fd.h"

namespace tarnwick::assistant {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

#ifdef TARNWICKD_PATH

// A child process with its output on a pipe.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}) {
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
    int wait_exit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    // Asks the child to end (a daemon then unmounts) and waits for it.
    int terminate() {
        ::kill(pid_, SIGTERM);
        return wait_exit();
    }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    platform::UniqueFd out_;
    std::string output_;
};

bool fuse_available() {
    platform::UniqueFd fd(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    return static_cast<bool>(fd);
}

// Waits for a condition that another process makes true; the limit only
// guards against a hung child.
template <class F>
bool eventually(F&& done, int seconds = 20) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class System : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fuse_available()) GTEST_SKIP() << "/dev/fuse is not available: the daemon cannot mount";
        state_ = tmp_.path() / "state";
        vdrive_ = tmp_.path() / "V";
        settings_ = {"--state-dir", state_.string(), "--vdrive", vdrive_.string()};
        daemon_ = std::make_unique<Child>(TARNWICKD_PATH, settings_);
        ASSERT_TRUE(daemon_->wait_for("V drive on")) << daemon_->output();
    }
    void TearDown() override {
        if (service_) {
            EXPECT_EQ(service_->terminate(), 0) << service_->output();
        }
        if (daemon_) {
            EXPECT_EQ(daemon_->terminate(), 0) << daemon_->output();
        }
    }

    // The service host, started as systemd would, told to report readiness.
    void start_service() {
        const fs::path notify = tmp_.path() / "notify";
        notify_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, notify.c_str());
        ASSERT_EQ(::bind(notify_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::vector<std::string> args = settings_;
        args.push_back("--service");
        service_ = std::make_unique<Child>(HELMCRAFT_PATH, args, std::vector<std::string>{"NOTIFY_SOCKET=" + notify.string()});
        // READY=1 comes once the twelve slots are armed.
        for (;;) {
            pollfd p{notify_.get(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 20000), 1) << service_->output();
            char buffer[512];
            const ssize_t n = ::recv(notify_.get(), buffer, sizeof buffer, 0);
            ASSERT_GT(n, 0);
            if (std::string(buffer, static_cast<std::size_t>(n)).find("READY=1") != std::string::npos) break;
        }
    }

    // A window program, returned once its start-up drain is over: that
    // drain saves the log by rename, so the file seeded here is replaced.
    std::unique_ptr<Child> start_window() {
        const fs::path log = state_ / "TarnwickLog.txt";
        testing::write_file(log, "seed\r\n");
        struct stat before {};
        ::stat(log.c_str(), &before);
        auto window = std::make_unique<Child>(HELMCRAFT_PATH, settings_,
                                              std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"});
        const bool drained = eventually([&] {
            struct stat now {};
            return ::stat(log.c_str(), &now) == 0 && now.st_ino != before.st_ino;
        });
        EXPECT_TRUE(drained) << window->output();
        return window;
    }

    // A name the driver's parser refuses: the refusal is a log line.
    void refused_open() {
        const fs::path name = vdrive_ / "M" / "sXa(a000#100)";
        platform::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_FALSE(fd);
        ASSERT_EQ(errno, EACCES);
    }

    std::string log_text() const { return testing::file_text(state_ / "TarnwickLog.txt"); }

    testing::TempDir tmp_;
    fs::path state_, vdrive_;
    std::vector<std::string> settings_;
    std::unique_ptr<Child> daemon_, service_;
    platform::UniqueFd notify_;
};

TEST_F(System, ABusErrorMessageReachesTheOpeningThreadsEndpoint) {
    start_service();
    ASSERT_EQ(tarnwick_message_endpoint_open(), 0);
    const fs::path name = vdrive_ / "M" / "sEa(0-1)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(B)e(SM32752)";
    platform::UniqueFd fd(::open(name.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd) << std::strerror(errno);
    // The driver posts only when a request of the service waits at that
    // moment, and the service's first requests may still be on their way:
    // each read that fails posts again, until one message arrives.
    pollfd p{tarnwick_message_fd(), POLLIN, 0};
    int tries = 0;
    for (; tries < 100 && ::poll(&p, 1, 0) == 0; ++tries) {
        char byte;
        EXPECT_EQ(::pread(fd.get(), &byte, 1, 0), -1);  // A32 address 0 answers with a bus error
        EXPECT_EQ(errno, EIO);
        ::poll(&p, 1, 200);
    }
    ASSERT_LT(tries, 100) << service_->output();
    tarnwick_message m{};
    ASSERT_EQ(tarnwick_message_take(&m), 1);
    EXPECT_EQ(m.thread_id, static_cast<std::uint32_t>(::gettid()));
    EXPECT_EQ(m.message, 32752u);
    EXPECT_EQ(m.wparam, 0u);  // a read
    EXPECT_EQ(m.lparam, 0u);  // the failing address
    tarnwick_message_endpoint_close();
}

TEST_F(System, TheDriversLogWakesTheWindowProgram) {
    start_service();
    auto window = start_window();
    // As with the message above, each refusal asks for a wake again, until
    // the window program has drained one into its log.
    bool logged = false;
    for (int tries = 0; tries < 100 && !logged; ++tries) {
        refused_open();
        logged = eventually([&] { return log_text().find("sX is unknown") != std::string::npos; }, 1);
    }
    ASSERT_TRUE(logged) << window->output() << service_->output();
    EXPECT_THAT(log_text(), HasSubstr("- Tarnwick("));
    // The daemon serves the same log on the V drive.
    EXPECT_THAT(testing::file_text(vdrive_ / "TRNWLOG.TXT"), HasSubstr("sX is unknown"));
}

TEST_F(System, ASecondWindowProgramOnlyWakesTheFirst) {
    auto first = start_window();
    // No service host: the driver's log line waits in its status strings
    // until a window program drains them.
    refused_open();
    Child second(HELMCRAFT_PATH, settings_, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(second.wait_exit(), 0);
    ASSERT_TRUE(eventually([&] { return log_text().find("sX is unknown") != std::string::npos; }))
        << first->output();
    EXPECT_TRUE(first->running());
}

#endif  // TARNWICKD_PATH

}  // namespace
}  // namespace tarnwick::assistant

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

#include "assistant/tests/child_process.h"
#include "assistant/tests/fakes.h"
#include "library/include/tarnwick.h"
#include "platform/unique_fd.h"

namespace tarnwick::assistant {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::eventually;
using testing::fuse_available;
using ::testing::HasSubstr;

#ifdef TARNWICKD_PATH

class System : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fuse_available()) GTEST_SKIP() << "/dev/fuse is not available: the daemon cannot mount";
        system_ = std::make_unique<testing::RunningSystem>(TARNWICKD_PATH, HELMCRAFT_PATH, tmp_.path());
        ASSERT_TRUE(system_->started) << system_->daemon->output();
        state_ = system_->state;
        vdrive_ = system_->vdrive;
        settings_ = system_->settings;
    }
    void start_service() { ASSERT_TRUE(system_->start_service()) << system_->service->output(); }
    std::string service_output() const { return system_->service ? system_->service->output() : ""; }

    // A window program, returned once its start-up drain is over: that
    // drain saves the log by rename, so the file seeded here is replaced.
    std::unique_ptr<Child> start_window() {
        const fs::path log = state_ / "TarnwickLog.txt";
        testing::write_file(log, "seed\r\n");
        struct stat before {};
        ::stat(log.c_str(), &before);
        auto window =
            std::make_unique<Child>(HELMCRAFT_PATH, settings_, std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"});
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
    std::unique_ptr<testing::RunningSystem> system_;
    fs::path state_, vdrive_;
    std::vector<std::string> settings_;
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
    ASSERT_LT(tries, 100) << service_output();
    tarnwick_message m{};
    ASSERT_EQ(tarnwick_message_take(&m), 1);
    EXPECT_EQ(m.thread_id, static_cast<std::uint32_t>(::gettid()));
    EXPECT_EQ(m.message, 32752u);
    EXPECT_EQ(m.wparam, 0u);  // a read
    EXPECT_EQ(m.lparam, 0u);  // the failing address
    tarnwick_message_endpoint_close();
    // The service host ends cleanly on SIGTERM.
    EXPECT_EQ(system_->service->terminate(), 0) << service_output();
    system_->service.reset();
}

TEST_F(System, TheServiceHostEndsWhenTheDaemonDoes) {
    start_service();
    EXPECT_EQ(system_->daemon->terminate(), 0);
    system_->daemon.reset();
    EXPECT_TRUE(system_->service->wait_for("The Tarnwick device is gone (its daemon ended); the service stops."))
        << service_output();
    EXPECT_EQ(system_->service->wait_exit(), 1);
    system_->service.reset();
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
    ASSERT_TRUE(logged) << window->output() << service_output();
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
    ASSERT_TRUE(eventually([&] { return log_text().find("sX is unknown") != std::string::npos; })) << first->output();
    EXPECT_TRUE(first->running());
}

#endif  // TARNWICKD_PATH

}  // namespace
}  // namespace tarnwick::assistant

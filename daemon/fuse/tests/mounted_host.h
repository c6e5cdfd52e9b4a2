#pragma once
// A whole system in the test process: the host with both mounts on a
// temporary directory, and a small dispatcher in front of the driver's own
// that tests use to make requests pend, complete later from another thread,
// or record what reached the driver.  Everything it does not handle goes to
// the driver's default routine.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/host.h"

namespace tarnwick::frontend::testing {

inline bool fuse_available() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

#define TW_REQUIRE_FUSE()                                                      \
    do {                                                                       \
        if (!::tarnwick::frontend::testing::fuse_available())                  \
            GTEST_SKIP() << "/dev/fuse is not available: no FUSE mount tests"; \
    } while (0)

inline std::string read_all(const std::filesystem::path& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<open failed: " + std::to_string(errno) + ">";
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// What the test dispatcher saw of one request.
struct Seen {
    platform::MajorFunction major;
    std::string name;  // the file object's name
    std::uint64_t file = 0;
    platform::CallerIdentity caller;
    platform::ProcessorMode mode;
    std::uint32_t code = 0, in_length = 0, out_length = 0;
    std::vector<std::byte> input;
};

class TestDispatcher {
public:
    // Resource names under \M\ get an entry in the image of this size.
    static constexpr std::uint64_t kEntrySize = 1296;

    platform::NTSTATUS operator()(driver::Driver& drv, vdrive::VDrive& drive, platform::DeviceObject& device,
                                  platform::Irp& irp);

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits until a request of this kind has reached the dispatcher (the
    // kernel sends a release after close() returns).
    void wait_seen(platform::MajorFunction major) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return std::any_of(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.major == major; });
        });
    }
    // Waits until `count` requests are pending here.
    void wait_pending(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return pending_.size() >= count; });
    }
    std::size_t cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    // Completes the oldest pending request from a new thread with data.
    void complete_oldest(std::string data);
    // Opens of names under \M\ that start with HOLD, and closes of those
    // that start with KEEP, wait in the driver until release_held();
    // wait_held(n) waits until n of them are waiting.
    void wait_held(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ >= n; });
    }
    void release_held() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Bytes the next main-device control answers with.
    void set_control_answer(std::vector<std::byte> bytes) {
        std::lock_guard lock(mutex_);
        control_answer_ = std::move(bytes);
    }

private:
    platform::NTSTATUS pend(platform::Irp& irp);
    void hold();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    std::vector<std::shared_ptr<platform::Irp>> pending_;
    std::map<std::uint64_t, vdrive::VDrive::Entry*> entries_;
    std::vector<std::byte> control_answer_;
    std::size_t cancelled_ = 0;
    std::size_t held_ = 0;
    bool holding_ = true;
};

class MountedHost : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the host; with_dispatcher puts the test dispatcher in front.
    // model: the CPU model (none: the built-in chassis' own).
    void start(bool with_dispatcher = true, std::optional<std::string> model = "GENERIC");
    // Lets everything the kernel has sent so far (releases included) be
    // handled: a directory open goes through the session thread after them,
    // then the workers are waited for.
    void settle();

    std::filesystem::path dir_;
    std::filesystem::path vdrive_;
    std::filesystem::path device_;
    std::unique_ptr<daemon::Host> host_;
    std::shared_ptr<TestDispatcher> dispatcher_;
};

inline pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

}  // namespace tarnwick::frontend::testing

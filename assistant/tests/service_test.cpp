// The service side: the executor's commands, the 12-slot host on a scripted
// device (re-arming and the degraded state), waking the window program, the
// relay to a program's message endpoint, the window program's endpoint and
// the notify socket.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "assistant/core/executor.h"
#include "assistant/core/message_relay.h"
#include "assistant/core/service_host.h"
#include "assistant/core/service_main.h"
#include "assistant/core/service_notify.h"
#include "assistant/core/wake_endpoint.h"
#include "assistant/tests/fakes.h"
#include "library/include/tarnwick.h"
#include "platform/le_fields.h"
#include "platform/text.h"

namespace tarnwick::assistant {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::RecordingLauncher;

std::uint32_t field(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(platform::get_le(bytes, at, 4));
}

RequestBytes request(std::uint32_t command, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0,
                     std::string_view data = {}) {
    RequestBytes r{};
    platform::put_le(std::span<std::uint8_t>(r), 0, 0xC00C1E, 4);
    platform::put_le(std::span<std::uint8_t>(r), 4, 77, 4);
    platform::put_le(std::span<std::uint8_t>(r), 8, command, 4);
    platform::put_le(std::span<std::uint8_t>(r), 12, a, 4);
    platform::put_le(std::span<std::uint8_t>(r), 16, b, 4);
    platform::put_le(std::span<std::uint8_t>(r), 20, c, 4);
    std::copy(data.begin(), data.end(), r.begin() + 24);
    return r;
}

RequestBytes open_request(const std::string& name) {
    RequestBytes r = request(kCommandOpen);
    const std::u16string wide = platform::utf8_to_utf16(name);
    for (std::size_t i = 0; i < wide.size(); ++i) platform::put_le(std::span<std::uint8_t>(r), 12 + 2 * i, wide[i], 2);
    platform::put_le(std::span<std::uint8_t>(r), 412, wide.size() * 2, 4);
    return r;
}

TEST(Executor, CarriesOutFileCommandsInAHandleTableOfItsOwn) {
    testing::TempDir tmp;
    RecordingReporter reporter;
    std::vector<WindowMessage> posted;
    int wakes = 0;
    Executor ex(reporter, {.post = [&](const WindowMessage& m) { posted.push_back(m); }, .wake = [&] { ++wakes; }});

    const fs::path file = tmp.path() / "driver file.bin";
    auto reply = ex.execute(open_request(file.string()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(field(*reply, 0), 0xC00C1Eu);  // cookie and sequence come back
    EXPECT_EQ(field(*reply, 4), 77u);
    EXPECT_EQ(field(*reply, kReplyError), 0u);
    const std::uint32_t handle = field(*reply, kReplyHandle);
    EXPECT_NE(handle, kInvalidHandle);
    EXPECT_TRUE(fs::exists(file));

    struct Step {
        const char* what;
        RequestBytes request;
        std::uint32_t error;
        std::uint32_t transferred;
        std::string data;
    };
    const Step steps[] = {
        {"write at an offset", request(kCommandWrite, handle, 5, 3, "hello"), 0, 5, ""},
        {"read it back", request(kCommandRead, handle, 8, 0, ""), 0, 8, std::string("\0\0\0hello", 8)},
        {"read past the end", request(kCommandRead, handle, 4, 100, ""), 0, 0, ""},
        {"more than 1024 bytes", request(kCommandRead, handle, 1025, 0, ""), kErrorInvalidParameter, 0, ""},
        {"a handle never given out", request(kCommandWrite, handle + 1, 1, 0, "x"), kErrorInvalidHandle, 0, ""},
        {"a descriptor of the host's own", request(kCommandRead, 0, 1, 0, ""), kErrorInvalidHandle, 0, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const auto r = ex.execute(s.request);
        ASSERT_TRUE(r);
        EXPECT_EQ(field(*r, kReplyError), s.error);
        EXPECT_EQ(field(*r, kReplyTransferred), s.transferred);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data() + kReplyData), s.data.size()), s.data);
    }
    EXPECT_EQ(testing::file_text(file), std::string("\0\0\0hello", 8));

    // Close has no reply; the handle is gone afterwards.
    EXPECT_FALSE(ex.execute(request(kCommandClose, handle)));
    EXPECT_EQ(ex.open_files(), 0u);
    EXPECT_EQ(field(*ex.execute(request(kCommandRead, handle, 1)), kReplyError), kErrorInvalidHandle);

    // Opens that cannot be made.
    RequestBytes odd = open_request("x");
    platform::put_le(std::span<std::uint8_t>(odd), 412, 3, 4);
    const auto opens = {std::pair{odd, kErrorInvalidParameter},
                        std::pair{open_request((tmp.path() / "no/such/dir").string()), kErrorFileNotFound}};
    for (const auto& [r, error] : opens) {
        const auto rep = ex.execute(r);
        EXPECT_EQ(field(*rep, kReplyHandle), kInvalidHandle);
        EXPECT_EQ(field(*rep, kReplyError), error);
    }
    for (std::size_t i = 0; i < Executor::kHandleLimit; ++i)
        ASSERT_EQ(field(*ex.execute(open_request(file.string())), kReplyError), 0u);
    EXPECT_EQ(field(*ex.execute(open_request(file.string())), kReplyError), kErrorTooManyOpenFiles);

    // Post and wake go to their hooks without a reply; other commands are reported.
    RequestBytes post = request(kCommandPost, 4242, 32752, 1);
    platform::put_le(std::span<std::uint8_t>(post), 24, 0x1'0000'A000ull, 8);
    EXPECT_FALSE(ex.execute(post));
    EXPECT_THAT(posted, ElementsAre(WindowMessage{4242, 32752, 1, 0x1'0000'A000ull}));
    EXPECT_FALSE(ex.execute(request(kCommandWake)));
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(ex.execute(request(9)));
    ASSERT_EQ(reporter.shown.size(), 1u);
    EXPECT_EQ(reporter.shown[0].text, "Unexpected AVME command: 9");
}

// A device whose waits take scripted results: a request, an error or a
// wrong length.  Waits block until the script has something for them.
class ScriptedDevice : public ServiceDevice {
public:
    using Result = std::variant<RequestBytes, ssize_t>;

    void push(Result r) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(r));
        cv_.notify_all();
    }
    ssize_t wait_request(std::span<std::uint8_t, kRequestSize> out) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return interrupted_ || !script_.empty(); });
        --waiting_;
        if (interrupted_) return -EINTR;
        Result r = std::move(script_.front());
        script_.pop_front();
        cv_.notify_all();
        if (const auto* n = std::get_if<ssize_t>(&r)) return *n;
        std::copy(std::get<RequestBytes>(r).begin(), std::get<RequestBytes>(r).end(), out.begin());
        return static_cast<ssize_t>(kRequestSize);
    }
    int reply(std::span<const std::uint8_t, kReplySize> r) override {
        std::lock_guard lock(mutex_);
        replies_.emplace_back(r.begin(), r.end());
        cv_.notify_all();
        return 0;
    }
    void interrupt_waits() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        cv_.notify_all();
    }
    // Waits (10 s at most, a guard against a hung host) until `n` slots wait
    // and the script is used up.
    bool wait_for_waiting(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ == n && script_.empty(); });
    }
    std::size_t replies() {
        std::lock_guard lock(mutex_);
        return replies_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Result> script_;
    std::vector<std::vector<std::uint8_t>> replies_;
    std::size_t waiting_ = 0;
    bool interrupted_ = false;
};

class RecordingNotifier : public ServiceNotifier {
public:
    void notify(std::string_view state) override {
        std::lock_guard lock(mutex);
        states.emplace_back(state);
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(states, {});
    }
    std::mutex mutex;
    std::vector<std::string> states;
};

// The recording reporter, safe for the host's threads.
class LockedReporter : public Reporter {
public:
    int show(std::string_view text, unsigned flags) override {
        std::lock_guard lock(mutex);
        return inner.show(text, flags);
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& s : inner.shown) out.push_back(s.text);
        return out;
    }
    std::mutex mutex;
    RecordingReporter inner;
};

TEST(ServiceHost, ServesRequestsAndArmsAFailedSlotAgain) {
    testing::TempDir tmp;
    ScriptedDevice device;
    LockedReporter reporter;
    RecordingNotifier notifier;
    std::mutex posted_mutex;
    std::vector<WindowMessage> posted;
    Executor ex(reporter, {.post = [&](const WindowMessage& m) {
                    std::lock_guard lock(posted_mutex);
                    posted.push_back(m);
                }});
    ServiceHost host(device, nullptr, ex, reporter, notifier,
                     {.slots = 12, .retry_delay = std::chrono::milliseconds(1)});
    host.start();
    ASSERT_TRUE(device.wait_for_waiting(12));
    EXPECT_THAT(notifier.taken(), ElementsAre("READY=1\nSTATUS=serving 12 request slots"));

    device.push(request(kCommandPost, 7, 32752, 0, ""));
    device.push(open_request((tmp.path() / "f").string()));
    ASSERT_TRUE(device.wait_for_waiting(12));
    EXPECT_EQ(device.replies(), 1u);  // the open's; a post has none
    {
        std::lock_guard lock(posted_mutex);
        EXPECT_THAT(posted, ElementsAre(WindowMessage{7, 32752, 0, 0}));
    }

    // A failed wait is reported once, makes the service degraded while the
    // slot is not armed, and the slot is armed again.
    device.push(ssize_t{-EIO});
    ASSERT_TRUE(device.wait_for_waiting(12));
    device.push(ssize_t{-EIO});
    ASSERT_TRUE(device.wait_for_waiting(12));
    device.push(ssize_t{100});
    ASSERT_TRUE(device.wait_for_waiting(12));
    const std::string eio = "Tarnwick/Helmcraft Read failure. Error: Input/output error (0x5)";
    EXPECT_THAT(reporter.texts(), ElementsAre(eio, "Tarnwick/Helmcraft Read length failure, wanted 1048 got 100"));
    const std::string degraded = "STATUS=degraded: 1 of 12 request slots failed and wait to be armed again";
    const std::string serving = "STATUS=serving 12 request slots";
    EXPECT_THAT(notifier.taken(), ElementsAre(degraded, serving, degraded, serving, degraded, serving));
    EXPECT_EQ(host.failed_slots(), 0u);

    // A request after all that is still served, and a failure after it is
    // news again.
    device.push(request(kCommandPost, 8, 1, 0, ""));
    ASSERT_TRUE(device.wait_for_waiting(12));
    device.push(ssize_t{-EIO});
    ASSERT_TRUE(device.wait_for_waiting(12));
    EXPECT_EQ(reporter.texts().size(), 3u);
    host.stop();
    std::lock_guard lock(posted_mutex);
    EXPECT_EQ(posted.size(), 2u);
}

TEST(ServiceHost, ReportsEachFailureOnceAndEndsWhenTheDeviceIsGone) {
    ScriptedDevice device;
    LockedReporter reporter;
    RecordingNotifier notifier;
    Executor ex(reporter, {});
    std::atomic<int> lost{0};
    ServiceHost host(device, nullptr, ex, reporter, notifier,
                     {.slots = 2, .retry_delay = std::chrono::milliseconds(1), .on_device_lost = [&] { ++lost; }});
    host.start();
    ASSERT_TRUE(device.wait_for_waiting(2));
    // Failures that take turns are each reported once.
    for (const ssize_t e : {-EIO, -EBUSY, -EIO, -EBUSY}) {
        device.push(e);
        ASSERT_TRUE(device.wait_for_waiting(2));
    }
    EXPECT_EQ(reporter.texts().size(), 2u);
    EXPECT_EQ(lost, 0);
    EXPECT_FALSE(host.device_lost());
    // The daemon ended: the host is told once.
    device.push(ssize_t{-ENOTCONN});
    ASSERT_TRUE(device.wait_for_waiting(2));
    device.push(ssize_t{-ECONNABORTED});
    ASSERT_TRUE(device.wait_for_waiting(2));
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(host.device_lost());
    host.stop();
}

TEST(WindowWaker, StartsTheWindowProgramAtMostOnceIn5Seconds) {
    testing::TempDir tmp;
    const fs::path socket = tmp.path() / "helmcraft.sock";
    RecordingLauncher launcher;
    RecordingReporter reporter;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    WindowWaker waker(socket, {"/usr/bin/helmcraft", "-HelpUser"}, launcher, reporter, true, [&] { return now; });

    waker.wake();
    ASSERT_EQ(launcher.launched.size(), 1u);
    EXPECT_THAT(launcher.launched[0], ElementsAre("/usr/bin/helmcraft", "-HelpUser"));
    now += std::chrono::seconds(5);
    waker.wake();
    EXPECT_EQ(launcher.launched.size(), 1u);
    now += std::chrono::seconds(1);
    launcher.result = ENOENT;
    waker.wake();
    EXPECT_EQ(launcher.launched.size(), 2u);
    ASSERT_EQ(reporter.shown.size(), 1u);
    EXPECT_EQ(reporter.shown[0].text, "Attempt to launch Helmcraft failed, error 2");

    // With a window program listening it is woken, and nothing is started.
    std::unique_ptr<WakeEndpoint> endpoint;
    std::string error;
    ASSERT_EQ(WakeEndpoint::acquire(socket, endpoint, error), WakeEndpoint::Outcome::Listening) << error;
    std::mutex mutex;
    std::condition_variable cv;
    int woken = 0;
    endpoint->start([&](const WakeRequest& r) {
        std::lock_guard lock(mutex);
        woken += r.kind == WakeKind::Wake;
        cv.notify_all();
    });
    now += std::chrono::seconds(10);
    waker.wake();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return woken == 1; }));
    EXPECT_EQ(launcher.launched.size(), 2u);
}

TEST(WindowWaker, WithoutADisplaySaysSoOnce) {
    testing::TempDir tmp;
    RecordingLauncher launcher;
    RecordingReporter reporter;
    WindowWaker waker(tmp.path() / "none.sock", {"helmcraft"}, launcher, reporter, false);
    waker.wake();
    waker.wake();
    EXPECT_TRUE(launcher.launched.empty());
    ASSERT_EQ(reporter.shown.size(), 1u);
    EXPECT_EQ(reporter.shown[0].flags, kIconInfo);
}

TEST(MessageRelay, ReachesTheEndpointOfTheThreadsProcess) {
    const auto tid = static_cast<std::uint32_t>(::gettid());
    EXPECT_EQ(process_of_thread(tid), ::getpid());
    std::thread([&] { EXPECT_EQ(process_of_thread(static_cast<std::uint32_t>(::gettid())), ::getpid()); }).join();
    EXPECT_FALSE(process_of_thread(0));

    EXPECT_EQ(relay_message({tid, 1, 0, 0}), -ECONNREFUSED);  // no endpoint yet
    ASSERT_EQ(tarnwick_message_endpoint_open(), 0);
    ASSERT_EQ(relay_message({tid, 32752, 1, 0xFFFF'0000'1234ull}), 0);
    const int fd = tarnwick_message_fd();
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    tarnwick_message m{};
    ASSERT_EQ(tarnwick_message_take(&m), 1);
    EXPECT_EQ(m.message, 32752u);
    EXPECT_EQ(m.wparam, 1u);
    EXPECT_EQ(m.lparam, 0xFFFF'0000'1234ull);
    tarnwick_message_endpoint_close();
}

TEST(MessageRelay, RefusesAnotherProcessHoldingTheName) {
    // A child takes this process's endpoint name first.
    const pid_t parent = ::getpid();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string name = TARNWICK_MESSAGE_ENDPOINT_PREFIX + std::to_string(parent);
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const char ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 4) == 0;
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(relay_message({static_cast<std::uint32_t>(::gettid()), 1, 0, 0}), -EPERM);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(WakeEndpoint, IsASingleInstanceAndHearsOnlyItsUser) {
    testing::TempDir tmp;
    const fs::path socket = tmp.path() / "run/helmcraft.sock";
    // A socket a crashed instance left behind does not count.
    std::unique_ptr<WakeEndpoint> first, second;
    std::string error;
    ASSERT_EQ(WakeEndpoint::acquire(socket, first, error), WakeEndpoint::Outcome::Listening) << error;
    first.reset();
    testing::write_file(socket, "stale");
    ASSERT_EQ(WakeEndpoint::acquire(socket, first, error), WakeEndpoint::Outcome::Listening) << error;
    EXPECT_EQ(WakeEndpoint::acquire(socket, second, error), WakeEndpoint::Outcome::OtherInstance);

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> got;
    first->start([&](const WakeRequest& r) {
        std::lock_guard lock(mutex);
        got.push_back(std::string(1, static_cast<char>(r.kind)) + r.text);
        cv.notify_all();
    });
    if (::geteuid() == 0) {
        // The socket is 0600; opened to everyone, the credentials check
        // still refuses another user.  The endpoint takes connections in
        // order, so this one is dealt with before the next.
        for (const fs::path& p : {tmp.path(), socket.parent_path(), socket}) fs::permissions(p, fs::perms::all);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
            // The endpoint may close the connection before or after the
            // record arrives: either way it must not take it (the lines
            // checked at the end).
            (void)send_wake_request(socket, {WakeKind::LogLine, "from nobody"});
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could not become another user";
    }
    ASSERT_EQ(send_wake_request(socket, {WakeKind::LogLine, "a line"}), 0);
    ASSERT_EQ(send_wake_request(socket, {WakeKind::Wake, ""}), 0);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() == 2; }));
    EXPECT_THAT(got, ElementsAre("La line", "W"));
}

TEST(SystemdNotifier, SpeaksTheNotifySocketProtocol) {
    testing::TempDir tmp;
    const fs::path path = tmp.path() / "notify";
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "3000000", 1);
    ::unsetenv("WATCHDOG_PID");
    SystemdNotifier notifier;
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    EXPECT_EQ(notifier.watchdog_period(), std::chrono::microseconds(1500000));
    notifier.ready("serving");
    notifier.watchdog();
    char buffer[256];
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "READY=1\nSTATUS=serving");
    n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "WATCHDOG=1");

    ::setenv("WATCHDOG_USEC", "3000000", 1);
    ::setenv("WATCHDOG_PID", "1", 1);  // another process is watched
    EXPECT_FALSE(SystemdNotifier().watchdog_period());
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
}

}  // namespace
}  // namespace tarnwick::assistant

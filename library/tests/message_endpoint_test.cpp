// The window-message endpoint: per-thread queues and their descriptors,
// records relayed over the socket, and the sender checks.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>

#include "library/include/tarnwick.h"
#include "platform/le_fields.h"
#include "platform/unique_fd.h"

namespace {

using tarnwick::platform::UniqueFd;

std::uint32_t tid() { return static_cast<std::uint32_t>(::gettid()); }

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
}

// Connects to the endpoint of process `pid` (this one by default).
UniqueFd connect_endpoint(pid_t pid = ::getpid()) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = TARNWICK_MESSAGE_ENDPOINT_PREFIX + std::to_string(pid);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return {};
    return fd;
}

std::array<std::uint8_t, TARNWICK_MESSAGE_RECORD_SIZE> record(std::uint32_t thread, std::uint32_t message,
                                                              std::uint32_t wparam, std::uint64_t lparam,
                                                              std::uint32_t version = TARNWICK_MESSAGE_VERSION) {
    std::array<std::uint8_t, TARNWICK_MESSAGE_RECORD_SIZE> r{};
    using tarnwick::platform::put_le;
    put_le(r, 0, version, 4);
    put_le(r, 4, thread, 4);
    put_le(r, 8, message, 4);
    put_le(r, 12, wparam, 4);
    put_le(r, 16, lparam, 8);
    return r;
}

// Waits until the endpoint has dealt with the connection (it closes its end
// after the last record or a refusal), so counts and queues are settled.
void wait_closed(int fd) {
    char byte;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::recv(fd, &byte, 1, 0), 0);
}

class MessageEndpoint : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tarnwick_message_endpoint_open(), 0); }
    void TearDown() override { tarnwick_message_endpoint_close(); }
};

TEST_F(MessageEndpoint, PostedMessagesWaitForTheirOwnThreadInOrder) {
    const int fd = tarnwick_message_fd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd, 0));
    ASSERT_EQ(tarnwick_message_post(tid(), 0x7FF0, 1, 0x1'2345'6789ULL), 0);
    ASSERT_EQ(tarnwick_message_post(tid(), 0x7FF1, 2, 3), 0);
    // Another thread's message is not this thread's business.
    ASSERT_EQ(tarnwick_message_post(tid() + 1, 0x1234, 0, 0), 0);
    EXPECT_TRUE(readable(fd, 0));

    tarnwick_message m{};
    ASSERT_EQ(tarnwick_message_take(&m), 1);
    EXPECT_EQ(m.thread_id, tid());
    EXPECT_EQ(m.message, 0x7FF0u);
    EXPECT_EQ(m.wparam, 1u);
    EXPECT_EQ(m.lparam, 0x1'2345'6789ULL);
    EXPECT_TRUE(readable(fd, 0));
    ASSERT_EQ(tarnwick_message_take(&m), 1);
    EXPECT_EQ(m.message, 0x7FF1u);
    EXPECT_FALSE(readable(fd, 0));
    EXPECT_EQ(tarnwick_message_take(&m), 0);

    // The other thread finds its message, and its descriptor counts it.
    std::thread other([&] {
        ASSERT_EQ(tarnwick_message_post(tid(), 0x55, 0, 0), 0);
        const int its = tarnwick_message_fd();
        EXPECT_TRUE(readable(its, 0));
        tarnwick_message mine{};
        EXPECT_EQ(tarnwick_message_take(&mine), 1);
        EXPECT_EQ(mine.message, 0x55u);
        EXPECT_FALSE(readable(its, 0));
    });
    other.join();
}

TEST_F(MessageEndpoint, AThreadsQueueIsBounded) {
    for (unsigned i = 0; i < TARNWICK_MESSAGE_QUEUE_LIMIT; ++i) ASSERT_EQ(tarnwick_message_post(tid(), i, 0, 0), 0);
    EXPECT_EQ(tarnwick_message_post(tid(), 9999, 0, 0), -EAGAIN);
    std::uint64_t dropped = 0, refused = 0;
    tarnwick_message_counts(&dropped, &refused);
    EXPECT_EQ(dropped, 1u);
    tarnwick_message m{};
    ASSERT_EQ(tarnwick_message_take(&m), 1);
    EXPECT_EQ(m.message, 0u);  // the oldest stays, the newest was dropped
}

TEST_F(MessageEndpoint, RelayedRecordsArriveWithEveryField) {
    const int fd = tarnwick_message_fd();
    UniqueFd sender = connect_endpoint();
    ASSERT_TRUE(sender);
    const auto r = record(tid(), 32752, 0, 0xFFFF'FFFF'0000'0010ULL);
    ASSERT_EQ(::send(sender.get(), r.data(), r.size(), 0), static_cast<ssize_t>(r.size()));
    ASSERT_TRUE(readable(fd, 10000));
    tarnwick_message m{};
    ASSERT_EQ(tarnwick_message_take(&m), 1);
    EXPECT_EQ(m.thread_id, tid());
    EXPECT_EQ(m.message, 32752u);
    EXPECT_EQ(m.wparam, 0u);
    EXPECT_EQ(m.lparam, 0xFFFF'FFFF'0000'0010ULL);
}

TEST_F(MessageEndpoint, MalformedRecordsAreRefused) {
    struct Case {
        const char* what;
        std::size_t size;
        std::uint32_t version;
    };
    const Case cases[] = {{"short", TARNWICK_MESSAGE_RECORD_SIZE - 1, TARNWICK_MESSAGE_VERSION},
                          {"long", TARNWICK_MESSAGE_RECORD_SIZE + 1, TARNWICK_MESSAGE_VERSION},
                          {"other version", TARNWICK_MESSAGE_RECORD_SIZE, 2}};
    std::uint64_t expected_refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<std::uint8_t, TARNWICK_MESSAGE_RECORD_SIZE + 1> bytes{};
        const auto r = record(tid(), 1, 0, 0, c.version);
        std::copy(r.begin(), r.end(), bytes.begin());
        UniqueFd sender = connect_endpoint();
        ASSERT_TRUE(sender);
        ASSERT_EQ(::send(sender.get(), bytes.data(), c.size, 0), static_cast<ssize_t>(c.size));
        wait_closed(sender.get());
        std::uint64_t refused = 0;
        tarnwick_message_counts(nullptr, &refused);
        EXPECT_EQ(refused, ++expected_refusals);
    }
    tarnwick_message m{};
    EXPECT_EQ(tarnwick_message_take(&m), 0);
}

TEST_F(MessageEndpoint, AnotherUsersSenderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // The connection is made as nobody; the endpoint refuses it at accept.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        UniqueFd sender = connect_endpoint(parent);
        if (!sender) ::_exit(3);
        const auto r = record(0, 1, 0, 0);
        // The send may be accepted by the kernel before the endpoint looks.
        [[maybe_unused]] const ssize_t n = ::send(sender.get(), r.data(), r.size(), MSG_NOSIGNAL);
        char byte;
        pollfd p{sender.get(), POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1 || ::recv(sender.get(), &byte, 1, 0) > 0) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::uint64_t refused = 0;
    tarnwick_message_counts(nullptr, &refused);
    EXPECT_EQ(refused, 1u);
    tarnwick_message m{};
    EXPECT_EQ(tarnwick_message_take(&m), 0);
}

TEST(MessageEndpointClosed, CallsSayNotConnected) {
    tarnwick_message m{};
    EXPECT_EQ(tarnwick_message_fd(), -ENOTCONN);
    EXPECT_EQ(tarnwick_message_take(&m), -ENOTCONN);
    EXPECT_EQ(tarnwick_message_post(1, 2, 3, 4), -ENOTCONN);
    EXPECT_EQ(tarnwick_message_endpoint_open(), 0);
    EXPECT_EQ(tarnwick_message_endpoint_open(), 0);  // already open
    tarnwick_message_endpoint_close();
    EXPECT_EQ(tarnwick_message_fd(), -ENOTCONN);
}

}  // namespace

// The process's window-message endpoint: a receiver thread accepts the
// service host's connections on the abstract socket named after this
// process, checks each sender's user, and queues the records per thread;
// each thread takes its own, woken through an eventfd of its own.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "library/include/tarnwick.h"
#include "platform/le_fields.h"
#include "platform/unique_fd.h"

namespace {

using tarnwick::platform::UniqueFd;

// A sender gets this long for each record after it connected.
constexpr int kRecordTimeoutMs = 1000;
// Records one connection may carry; the service host sends one.
constexpr int kRecordsPerConnection = 64;
// Threads that may have messages waiting at once.
constexpr std::size_t kThreadLimit = 256;

std::uint32_t own_thread_id() { return static_cast<std::uint32_t>(::gettid()); }

bool sender_allowed(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == ::geteuid() || cred.uid == ::getuid() || cred.uid == 0;
}

class Endpoint {
public:
    int open() {
        UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listener) return -errno;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string name = TARNWICK_MESSAGE_ENDPOINT_PREFIX + std::to_string(::getpid());
        // Abstract namespace: the name starts after a zero byte and has no file.
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
            ::listen(listener.get(), 16) != 0)
            return -errno;
        UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!stop) return -errno;
        listener_ = std::move(listener);
        stop_ = std::move(stop);
        receiver_ = std::thread([this] { receive_loop(); });
        return 0;
    }

    ~Endpoint() {
        if (receiver_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
            receiver_.join();
        }
    }

    int post(const tarnwick_message& m) {
        std::lock_guard lock(mutex_);
        auto it = queues_.find(m.thread_id);
        if (it == queues_.end()) {
            if (queues_.size() >= kThreadLimit) {
                ++dropped_;
                return -EAGAIN;
            }
            it = queues_.emplace(m.thread_id, Queue{}).first;
        }
        Queue& q = it->second;
        if (q.messages.size() >= TARNWICK_MESSAGE_QUEUE_LIMIT) {
            ++dropped_;
            return -EAGAIN;
        }
        q.messages.push_back(m);
        signal(q, 1);
        return 0;
    }

    int fd_for(std::uint32_t thread) {
        std::lock_guard lock(mutex_);
        Queue& q = queues_[thread];
        if (!q.event) {
            q.event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
            if (!q.event) return -errno;
            signal(q, q.messages.size());
        }
        return q.event.get();
    }

    int take(std::uint32_t thread, tarnwick_message& out) {
        std::lock_guard lock(mutex_);
        const auto it = queues_.find(thread);
        if (it == queues_.end() || it->second.messages.empty()) return 0;
        Queue& q = it->second;
        out = q.messages.front();
        q.messages.pop_front();
        if (q.event) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(q.event.get(), &count, sizeof count);
        } else if (q.messages.empty()) {
            queues_.erase(it);
        }
        return 1;
    }

    void counts(std::uint64_t* dropped, std::uint64_t* refused) {
        std::lock_guard lock(mutex_);
        if (dropped) *dropped = dropped_;
        if (refused) *refused = refused_;
    }

private:
    struct Queue {
        std::deque<tarnwick_message> messages;
        UniqueFd event;  // made when the thread first asks for its descriptor
    };

    static void signal(Queue& q, std::uint64_t n) {
        if (q.event && n > 0) {
            [[maybe_unused]] const ssize_t w = ::write(q.event.get(), &n, sizeof n);
        }
    }

    void refused() {
        std::lock_guard lock(mutex_);
        ++refused_;
    }

    void receive_loop() {
        for (;;) {
            pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!conn) continue;
            if (!sender_allowed(conn.get())) {
                refused();
                continue;
            }
            serve(conn.get());
        }
    }

    void serve(int conn) {
        for (int i = 0; i < kRecordsPerConnection; ++i) {
            pollfd p{conn, POLLIN, 0};
            if (::poll(&p, 1, kRecordTimeoutMs) <= 0) return;
            // One byte more than a record, so that an oversized one shows.
            std::array<std::uint8_t, TARNWICK_MESSAGE_RECORD_SIZE + 1> record{};
            const ssize_t n = ::recv(conn, record.data(), record.size(), 0);
            if (n == 0) return;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return;
            }
            const std::span<const std::uint8_t> bytes(record.data(), static_cast<std::size_t>(n));
            using tarnwick::platform::get_le;
            if (bytes.size() != TARNWICK_MESSAGE_RECORD_SIZE || get_le(bytes, 0, 4) != TARNWICK_MESSAGE_VERSION) {
                refused();
                return;
            }
            tarnwick_message m{};
            m.thread_id = static_cast<std::uint32_t>(get_le(bytes, 4, 4));
            m.message = static_cast<std::uint32_t>(get_le(bytes, 8, 4));
            m.wparam = static_cast<std::uint32_t>(get_le(bytes, 12, 4));
            m.lparam = get_le(bytes, 16, 8);
            post(m);
        }
    }

    UniqueFd listener_;
    UniqueFd stop_;
    std::thread receiver_;
    std::mutex mutex_;
    std::map<std::uint32_t, Queue> queues_;
    std::uint64_t dropped_ = 0;
    std::uint64_t refused_ = 0;
};

// The open endpoint; the lock keeps it alive while a call uses it.
std::mutex g_lock;
std::unique_ptr<Endpoint> g_endpoint;

}  // namespace

extern "C" {

int tarnwick_message_endpoint_open(void) {
    std::lock_guard lock(g_lock);
    if (g_endpoint) return 0;
    auto endpoint = std::make_unique<Endpoint>();
    if (const int rc = endpoint->open(); rc != 0) return rc;
    g_endpoint = std::move(endpoint);
    return 0;
}

void tarnwick_message_endpoint_close(void) {
    std::lock_guard lock(g_lock);
    g_endpoint.reset();
}

int tarnwick_message_fd(void) {
    std::lock_guard lock(g_lock);
    return g_endpoint ? g_endpoint->fd_for(own_thread_id()) : -ENOTCONN;
}

int tarnwick_message_take(struct tarnwick_message* out) {
    if (!out) return -EINVAL;
    std::lock_guard lock(g_lock);
    return g_endpoint ? g_endpoint->take(own_thread_id(), *out) : -ENOTCONN;
}

int tarnwick_message_post(uint32_t thread_id, uint32_t message, uint32_t wparam, uint64_t lparam) {
    std::lock_guard lock(g_lock);
    if (!g_endpoint) return -ENOTCONN;
    tarnwick_message m{};
    m.thread_id = thread_id;
    m.message = message;
    m.wparam = wparam;
    m.lparam = lparam;
    return g_endpoint->post(m);
}

void tarnwick_message_counts(uint64_t* dropped, uint64_t* refused) {
    std::lock_guard lock(g_lock);
    if (g_endpoint) {
        g_endpoint->counts(dropped, refused);
        return;
    }
    if (dropped) *dropped = 0;
    if (refused) *refused = 0;
}

}  // extern "C"

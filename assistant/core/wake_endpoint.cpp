#include "assistant/core/wake_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "assistant/core/reporter.h"

namespace tarnwick::assistant {

namespace {

constexpr int kRequestTimeoutMs = 1000;
constexpr std::size_t kRequestLimit = 1 + kMessageLimit;

bool fill_address(const std::filesystem::path& socket, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    const std::string path = socket.string();
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool sender_allowed(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == ::geteuid() || cred.uid == 0;
}

}  // namespace

WakeEndpoint::Outcome WakeEndpoint::acquire(const std::filesystem::path& socket, std::unique_ptr<WakeEndpoint>& out,
                                            std::string& error) {
    std::unique_ptr<WakeEndpoint> e(new WakeEndpoint());
    e->socket_ = socket;
    sockaddr_un addr;
    if (!fill_address(socket, addr)) {
        error = socket.string() + ": " + std::strerror(ENAMETOOLONG);
        return Outcome::Failed;
    }
    std::error_code ec;
    std::filesystem::create_directories(socket.parent_path(), ec);
    const std::string lock_path = socket.string() + ".lock";
    e->lock_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!e->lock_) {
        error = lock_path + ": " + std::strerror(errno);
        return Outcome::Failed;
    }
    if (::flock(e->lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Outcome::OtherInstance;
        error = lock_path + ": " + std::strerror(errno);
        return Outcome::Failed;
    }
    // Holding the lock, any socket left there is a dead instance's.
    ::unlink(addr.sun_path);
    e->listener_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!e->listener_ || ::bind(e->listener_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(addr.sun_path, 0600) != 0 || ::listen(e->listener_.get(), 8) != 0) {
        error = socket.string() + ": " + std::strerror(errno);
        return Outcome::Failed;
    }
    e->stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!e->stop_) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return Outcome::Failed;
    }
    out = std::move(e);
    return Outcome::Listening;
}

WakeEndpoint::~WakeEndpoint() {
    if (receiver_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
        receiver_.join();
    }
    if (listener_) ::unlink(socket_.c_str());
}

void WakeEndpoint::start(std::function<void(const WakeRequest&)> handler) {
    handler_ = std::move(handler);
    receiver_ = std::thread([this] { receive_loop(); });
}

void WakeEndpoint::receive_loop() {
    for (;;) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        platform::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn || !sender_allowed(conn.get())) continue;
        pollfd p{conn.get(), POLLIN, 0};
        if (::poll(&p, 1, kRequestTimeoutMs) <= 0) continue;
        char buffer[kRequestLimit + 1];
        const ssize_t n = ::recv(conn.get(), buffer, sizeof buffer, 0);
        if (n <= 0 || static_cast<std::size_t>(n) > kRequestLimit) continue;
        const auto kind = static_cast<WakeKind>(buffer[0]);
        if (kind != WakeKind::Wake && kind != WakeKind::Close && kind != WakeKind::LogLine) continue;
        handler_(WakeRequest{kind, std::string(buffer + 1, static_cast<std::size_t>(n - 1))});
    }
}

int send_wake_request(const std::filesystem::path& socket, const WakeRequest& request) {
    sockaddr_un addr;
    if (!fill_address(socket, addr)) return -ENAMETOOLONG;
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return -errno;
    const timeval timeout{1, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return -errno;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -errno;
    std::string bytes(1, static_cast<char>(request.kind));
    bytes += cut_utf8(request.text, kMessageLimit);
    const ssize_t sent = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) return -errno;
    return sent == static_cast<ssize_t>(bytes.size()) ? 0 : -EPROTO;
}

}  // namespace tarnwick::assistant

#include "daemon/socket/command_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "protocol/command_socket.h"

namespace tarnwick::daemon {

bool CommandChannel::send(char tag, std::string_view body) {
    if (closed_) return false;
    const std::string r = command_wire::record(tag, body);
    // Blocking sends: a client that reads slowly slows only its own command.
    ssize_t n;
    do n = ::send(socket_.get(), r.data(), r.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(r.size())) closed_ = true;
    return !closed_;
}

std::optional<std::string> CommandChannel::receive(std::chrono::milliseconds wait) {
    if (closed_) return std::nullopt;
    pollfd p{socket_.get(), POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    std::vector<char> in(command_wire::kMaxRecord + 1);
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 4)> cmsg{};
    iovec iov{in.data(), in.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = cmsg.data();
    msg.msg_controllen = cmsg.size();
    const ssize_t n = ::recvmsg(socket_.get(), &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
    bool from_allowed = false, with_credentials = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred cred{};
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            with_credentials = true;
            from_allowed = allowed_ != nullptr && allowed_(cred.uid);
        } else if (c->cmsg_type == SCM_RIGHTS) {
            for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ::close(fd);
            }
        }
    }
    // The end carries no credentials.
    if (n <= 0 && (!with_credentials || allowed_ == nullptr)) {
        closed_ = true;
        return std::nullopt;
    }
    if (allowed_ != nullptr && !from_allowed) {
        refused_ = true;
        return std::nullopt;
    }
    if (msg.msg_flags & MSG_TRUNC) {
        closed_ = true;
        return std::nullopt;
    }
    return std::string(in.data(), static_cast<std::size_t>(n));
}

bool CommandChannel::stopped(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!closed_ && !stop_seen_ && !refused_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const auto r = receive(std::max(left, std::chrono::milliseconds(0)));
        if (r && !r->empty() && (*r)[0] == command_wire::kStop) stop_seen_ = true;
        if (!r || std::chrono::steady_clock::now() >= until) break;
    }
    return closed_ || stop_seen_ || refused_;
}

}  // namespace tarnwick::daemon

#include "daemon/mapping/map_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "daemon/mapping/listen_socket.h"
#include "library/src/map_wire.h"

namespace tarnwick::daemon {

namespace {

// New connections taken per wake-up, so a flood of connects cannot starve
// the clients already waiting for an answer.
constexpr int kAcceptsPerRound = 64;

struct Client {
    mapped::OwnedFd fd;
    std::uint32_t uid = 0;
    std::int32_t pid = 0;
    std::uint64_t last_active = 0;
};

// Sends `reply`, with `fd` attached when it is given.  False when the peer
// cannot take it right now: a client that does not read its answers is
// dropped rather than waited for.
bool send_reply(int sock, const mapwire::Reply& reply, int fd) {
    std::array<std::byte, mapwire::kReplySize> bytes{};
    mapwire::encode(reply, bytes);
    iovec iov{bytes.data(), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    if (fd >= 0) {
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    return ::sendmsg(sock, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

MapServer::~MapServer() { stop(); }

bool MapServer::start(const MapServerSettings& settings, std::string& error) {
    if (running()) {
        error = "mapping socket already serving at " + settings_.path.string();
        return false;
    }
    if (settings.max_clients == 0) {
        error = "mapping socket needs room for at least one client";
        return false;
    }
    mapped::OwnedFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    if (!wake) {
        error = std::string("cannot create the mapping socket's wake-up: ") + std::strerror(errno);
        return false;
    }
    auto sock = listen_at(settings.path, settings.mode, settings.gid, error);
    if (!sock) return false;
    settings_ = settings;
    listen_ = std::move(sock->fd);
    socket_dev_ = sock->dev;
    socket_ino_ = sock->ino;
    wake_ = std::move(wake);
    answered_ = 0;
    thread_ = std::thread([this] { run(); });
    return true;
}

void MapServer::stop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    listen_ = mapped::OwnedFd{};
    wake_ = mapped::OwnedFd{};
    remove_socket_file(settings_.path, socket_dev_, socket_ino_);
}

void MapServer::run() {
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    std::uint64_t tick = 0;

    // Answers one record from `c`; false when the client is to be dropped.
    auto serve = [&](Client& c) {
        // One byte more than a request, and MSG_TRUNC reports a record's
        // real size, so an oversized record is told apart from a good one.
        // No control buffer: descriptors a peer sends are discarded.
        std::array<std::byte, mapwire::kRequestSize + 1> in{};
        const ssize_t n = ::recv(c.fd.get(), in.data(), in.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (n == 0) return false;
        c.last_active = ++tick;
        const auto request = mapwire::decode_request(std::span(in).first(std::min<std::size_t>(n, in.size())));
        mapwire::Reply reply;
        std::optional<mapped::GrantedMapping> grant;
        if (!request.request)
            reply.status = static_cast<std::uint32_t>(request.error);
        else if (!(grant = mappings_.claim(request.request->token, c.uid, c.pid)))
            // Unknown, revoked and foreign tokens get the same answer.
            reply.status = EACCES;
        else {
            reply.fd_offset = grant->fd_offset;
            reply.length = grant->length;
            reply.flags = grant->read_only ? mapwire::kFlagReadOnly : 0;
        }
        ++answered_;
        return send_reply(c.fd.get(), reply, grant ? grant->fd.get() : -1);
    };

    auto drop_oldest = [&] {
        auto oldest = clients.begin();
        for (auto it = clients.begin(); it != clients.end(); ++it)
            if (it->last_active < oldest->last_active) oldest = it;
        clients.erase(oldest);
    };
    // Out of descriptors with no client to close: a pending connection would
    // keep the listening socket readable and the loop spinning, so it is left
    // alone for a moment.
    bool starved = false;

    for (;;) {
        polled.clear();
        polled.push_back({wake_.get(), POLLIN, 0});
        polled.push_back({listen_.get(), static_cast<short>(starved ? 0 : POLLIN), 0});
        for (const Client& c : clients) polled.push_back({c.fd.get(), POLLIN, 0});
        const int timeout_ms = starved ? 100 : -1;
        starved = false;
        if (::poll(polled.data(), polled.size(), timeout_ms) < 0) {
            if (errno == EINTR || errno == ENOMEM) continue;
            break;
        }
        if (polled[0].revents) break;

        // Clients first (their pollfds follow the two fixed ones), from the
        // back so that dropping one leaves the other indices valid.
        for (std::size_t i = clients.size(); i-- > 0;) {
            const short ev = polled[i + 2].revents;
            if (!ev) continue;
            const bool keep = (ev & POLLIN) ? serve(clients[i]) : false;
            if (!keep) clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
        }

        if (polled[1].revents & POLLIN) {
            for (int k = 0; k < kAcceptsPerRound; ++k) {
                mapped::OwnedFd fd{::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
                if (!fd) {
                    if (errno != EMFILE && errno != ENFILE) break;
                    // Out of descriptors: the longest idle client makes room.
                    if (clients.empty()) {
                        starved = true;
                        break;
                    }
                    drop_oldest();
                    continue;
                }
                ucred cred{};
                socklen_t len = sizeof cred;
                if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) continue;
                // Full: the client idle the longest makes room.
                if (clients.size() >= settings_.max_clients) drop_oldest();
                clients.push_back({std::move(fd), cred.uid, cred.pid, ++tick});
            }
        }
        clients_ = clients.size();
    }
    clients.clear();
    clients_ = 0;
}

}  // namespace tarnwick::daemon

#include "daemon/mapping/map_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "daemon/socket/listen_socket.h"
#include "protocol/map_socket.h"

namespace tarnwick::daemon {

namespace {

// New connections taken per wake-up, so a flood of connects cannot starve
// the clients already waiting for an answer.
constexpr int kAcceptsPerRound = 64;

struct Client {
    platform::UniqueFd fd;
    std::uint64_t last_active = 0;
};

// Sends one record with `fds` attached.  False when the peer cannot take it
// right now: a client that does not read its answers is dropped rather than
// waited for.
bool send_record(int sock, std::span<const std::byte> bytes, std::span<const int> fds = {}) {
    iovec iov{const_cast<std::byte*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * mapwire::kPagesPerRecord)> control{};
    if (!fds.empty()) {
        msg.msg_control = control.data();
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    return ::sendmsg(sock, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool send_reply(int sock, const mapwire::Reply& reply) {
    std::array<std::byte, mapwire::kReplySize> bytes{};
    mapwire::encode(reply, bytes);
    return send_record(sock, bytes);
}

// The reply of a claimed grant and its pages, kPagesPerRecord descriptors a
// record.  The descriptors stay the grant's: the kernel gives the peer its
// own.
bool send_grant(int sock, const mapped::CallerMapping& grant, std::uint32_t page_size) {
    mapwire::Reply reply;
    reply.flags = grant.read_only ? mapwire::kFlagReadOnly : 0;
    reply.offset = grant.offset;
    reply.length = grant.length;
    reply.pages = static_cast<std::uint32_t>(grant.pages.size());
    reply.page_size = page_size;
    if (!send_reply(sock, reply)) return false;
    std::array<int, mapwire::kPagesPerRecord> fds{};
    for (std::uint32_t first = 0; first < reply.pages; first += mapwire::kPagesPerRecord) {
        const std::uint32_t count = std::min(mapwire::kPagesPerRecord, reply.pages - first);
        for (std::uint32_t i = 0; i < count; ++i) fds[i] = grant.pages[first + i].get();
        std::array<std::byte, mapwire::kPageRecordSize> bytes{};
        mapwire::encode(mapwire::PageRecord{first, count}, bytes);
        if (!send_record(sock, bytes, std::span(fds).first(count))) return false;
    }
    return true;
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
    platform::UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    if (!wake) {
        error = std::string("cannot create the mapping socket's wake-up: ") + std::strerror(errno);
        return false;
    }
    auto sock = listen_at(settings.path, settings.mode, settings.gid, error, "mapping socket");
    if (!sock) return false;
    // Every record then carries its sender's credentials (accepted
    // connections inherit the option).
    const int on = 1;
    if (::setsockopt(sock->fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        error = std::string("cannot ask for the mapping socket's credentials: ") + std::strerror(errno);
        remove_socket_file(settings.path, sock->dev, sock->ino);
        return false;
    }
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
    listen_ = platform::UniqueFd{};
    wake_ = platform::UniqueFd{};
    remove_socket_file(settings_.path, socket_dev_, socket_ino_);
}

void MapServer::run() {
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    std::uint64_t tick = 0;

    // Answers one record from `c`; false when the client is to be dropped.
    // The sender's credentials come with every record (SO_PASSCRED), so a
    // connection handed to another process speaks for that process.
    auto serve = [&](Client& c) {
        // One byte more than a request, and MSG_TRUNC reports a record's
        // real size, so an oversized record is told apart from a good one.
        // The control buffer holds the credentials; descriptors a peer sends
        // do not fit and are closed by the kernel (any that do are closed
        // here).
        std::array<std::byte, mapwire::kRequestSize + 1> in{};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 4)> control{};
        iovec iov{in.data(), in.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        const ssize_t n = ::recvmsg(c.fd.get(), &msg, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        std::optional<ucred> sender;
        for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h)) {
            if (h->cmsg_level != SOL_SOCKET) continue;
            if (h->cmsg_type == SCM_CREDENTIALS && h->cmsg_len == CMSG_LEN(sizeof(ucred))) {
                ucred cred{};
                std::memcpy(&cred, CMSG_DATA(h), sizeof cred);
                sender = cred;
            } else if (h->cmsg_type == SCM_RIGHTS) {
                const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
                    ::close(fd);
                }
            }
        }
        // The end of the connection carries no credentials; an empty record
        // does, and is answered like any record of the wrong size.
        if (n == 0 && !sender) return false;
        c.last_active = ++tick;
        const auto request = mapwire::decode_request(std::span(in).first(std::min<std::size_t>(n, in.size())));
        std::shared_ptr<const mapped::CallerMapping> grant;
        mapwire::Reply refusal;
        if (!request.request)
            refusal.status = static_cast<std::uint32_t>(request.error);
        else if (!sender || !(grant = mappings_.claim(request.request->token, sender->uid, sender->pid)))
            // Unknown, revoked and foreign tokens get the same answer.
            refusal.status = EACCES;
        else if (grant->pages.empty()) {
            // The memory had no pages to give (out of descriptors).
            refusal.status = ENOMEM;
            grant.reset();
        }
        ++answered_;
        return grant ? send_grant(c.fd.get(), *grant, page_size_) : send_reply(c.fd.get(), refusal);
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
                platform::UniqueFd fd{::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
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
                // Full: the client idle the longest makes room.
                if (clients.size() >= settings_.max_clients) drop_oldest();
                clients.push_back({std::move(fd), ++tick});
            }
        }
        clients_ = clients.size();
    }
    clients.clear();
    clients_ = 0;
}

}  // namespace tarnwick::daemon

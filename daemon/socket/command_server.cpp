#include "daemon/socket/command_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "daemon/socket/listen_socket.h"
#include "protocol/command_socket.h"

namespace tarnwick::daemon {

CommandServer::~CommandServer() { stop(); }

bool CommandServer::daemon_user_or_root(unsigned uid) { return uid == 0 || uid == ::geteuid(); }

bool CommandServer::start(const std::filesystem::path& path, const CommandSocketSettings& settings,
                          std::string& error) {
    if (running()) {
        error = settings.what + " already serving at " + path_.string();
        return false;
    }
    platform::UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    if (!wake) {
        error = "cannot create the " + settings.what + "'s wake-up: " + std::strerror(errno);
        return false;
    }
    auto sock = listen_at(path, settings.mode, settings.gid, error, settings.what);
    if (!sock) return false;
    const int on = 1;
    if (settings.allowed != nullptr && ::setsockopt(sock->fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        error = "cannot ask for the " + settings.what + "'s credentials: " + std::strerror(errno);
        remove_socket_file(path, sock->dev, sock->ino);
        return false;
    }
    settings_ = settings;
    path_ = path;
    listen_ = std::move(sock->fd);
    dev_ = sock->dev;
    ino_ = sock->ino;
    wake_ = std::move(wake);
    stopping_ = false;
    accepting_ = std::thread([this] { accept_loop(); });
    return true;
}

void CommandServer::stop() {
    if (!accepting_.joinable()) return;
    stopping_ = true;
    const uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    accepting_.join();
    reap(true);
    listen_.reset();
    wake_.reset();
    remove_socket_file(path_, dev_, ino_);
}

void CommandServer::reap(bool all) {
    std::list<Session> done;
    {
        std::lock_guard lock(sessions_mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (all && !it->finished) ::shutdown(it->fd, SHUT_RDWR);  // the session sees its end
            if (all || it->finished) {
                auto next = std::next(it);
                done.splice(done.end(), sessions_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Session& s : done) s.thread.join();
}

void CommandServer::accept_loop() {
    for (;;) {
        pollfd p[2] = {{wake_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[0].revents || stopping_) return;
        if (!(p[1].revents & POLLIN)) continue;
        platform::UniqueFd fd{::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
        if (!fd) continue;
        reap(false);
        // A client that does not read its answers holds up only itself, and
        // only for a while.
        const timeval limit{10, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::lock_guard lock(sessions_mutex_);
        if (sessions_.size() >= kMaxSessions) {
            const std::string busy = command_wire::record(command_wire::kFailed, "too many tools at once; try again");
            ::send(fd.get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            continue;
        }
        Session& s = sessions_.emplace_back();
        s.fd = fd.get();
        s.thread = std::thread([this, &s, sock = std::move(fd)]() mutable { serve(s, std::move(sock)); });
    }
}

void CommandServer::serve(Session& session, platform::UniqueFd socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool peer_allowed =
        settings_.allowed == nullptr ||
        (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && settings_.allowed(cred.uid));
    CommandChannel channel(std::move(socket), settings_.allowed);
    const auto command = channel.receive(std::chrono::seconds(10));
    if (!peer_allowed || channel.refused()) {
        // Answered after its command was taken in: a connection closed with
        // a record unread would reach the client as a reset, not the reason.
        channel.failed(settings_.refusal);
    } else if (!command || command->empty() || (*command)[0] != command_wire::kCommand) {
        channel.failed("expected a command");
    } else {
        runner_(command_wire::words_of(std::string_view(*command).substr(1)), channel);
    }
    session.finished = true;
}

}  // namespace tarnwick::daemon

#include "daemon/control/control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "daemon/control/unix_listener.h"

namespace tarnwick::daemon::control {
namespace {

constexpr std::size_t kMaxRequest = 1024;
constexpr int kRequestTimeoutMs = 5000;

// One line from the client, within the size and time limits; empty when
// none came.
std::optional<std::string> read_request(int fd) {
    std::string line;
    char buf[256];
    while (line.size() <= kMaxRequest) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kRequestTimeoutMs) <= 0) return std::nullopt;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.append(buf, static_cast<std::size_t>(n));
        if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    }
    return std::nullopt;
}

}  // namespace

bool ControlReply::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void ControlReply::fail(std::string_view reason) {
    if (answered_) return;
    answered_ = true;
    send("error " + std::string(reason) + "\n");
}

bool ControlReply::write(std::string_view text) {
    if (!answered_) {
        answered_ = true;
        if (!send("ok\n")) return false;
    }
    return send(text);
}

bool ControlReply::client_gone() const {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) != 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

void ControlReply::finish() {
    if (!answered_) write({});
}

ControlServer::~ControlServer() { stop(); }

void ControlServer::add(std::string name, ControlHandler handler) { commands_[std::move(name)] = std::move(handler); }

bool ControlServer::start(const ControlSettings& settings, std::string& error) {
    settings_ = settings;
    auto listener = listen_unix(settings.path, settings.mode, settings.gid, "control socket", error);
    if (!listener) return false;
    listen_ = listener->fd;
    dev_ = listener->dev;
    ino_ = listener->ino;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void ControlServer::stop() {
    if (!acceptor_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // A command waiting on its client notices at once.
        for (Client& c : clients_)
            if (!c.done) ::shutdown(c.fd, SHUT_RDWR);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    acceptor_.join();
    // No connection is added any more.
    for (Client& c : clients_) c.thread.join();
    clients_.clear();
    remove_unix_socket(settings_.path, dev_, ino_);
    ::close(listen_);
    ::close(wake_);
    listen_ = wake_ = -1;
}

void ControlServer::reap() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->done) {
            it->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void ControlServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) return;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        reap();
        if (stopping_ || clients_.size() >= settings_.max_clients) {
            ControlReply(fd).fail("tarnwickd is busy; try again");
            ::close(fd);
            continue;
        }
        Client& client = clients_.emplace_back();
        client.fd = fd;
        client.thread = std::thread([this, &client] { serve(client); });
    }
}

void ControlServer::serve(Client& client) {
    if (const auto line = read_request(client.fd)) run(client.fd, *line);
    std::lock_guard lock(mutex_);
    ::close(client.fd);
    client.done = true;
}

void ControlServer::run(int fd, const std::string& line) {
    ControlReply reply(fd);
    std::istringstream words(line);
    std::string name;
    ControlRequest request;
    words >> name;
    for (std::string word; words >> word;) request.args.push_back(word);
    const auto command = commands_.find(name);
    if (command == commands_.end()) {
        reply.fail(name.empty() ? "no command given" : "unknown command: " + name);
        return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        reply.fail("cannot tell who is asking");
        return;
    }
    request.uid = peer.uid;
    request.gid = peer.gid;
    request.pid = peer.pid;
    command->second(request, reply);
    reply.finish();
}

}  // namespace tarnwick::daemon::control

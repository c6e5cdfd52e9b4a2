#pragma once
// The client's end of tarnwickd's command sockets
// (protocol/command_socket.h): connect, send a command, read the records
// that answer it.  Header-only, for the tool and for tests.

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "protocol/command_socket.h"

namespace tarnwick::command_wire {

class Client {
public:
    // Connects to the channel at `path`; false with errno set.
    bool connect(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof addr.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        socket_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        return socket_ && ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    bool send(char tag, std::string_view body = {}) {
        const std::string r = record(tag, body);
        return ::send(socket_.get(), r.data(), r.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(r.size());
    }
    bool command(std::string_view words) { return send(kCommand, words); }
    // The next record (its tag first); empty at the end of the connection.
    std::optional<std::string> next() {
        std::string in(kMaxRecord + 1, '\0');
        ssize_t n;
        do n = ::recv(socket_.get(), in.data(), in.size(), 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return std::nullopt;
        in.resize(static_cast<std::size_t>(n));
        return in;
    }
    int fd() const { return socket_.get(); }

private:
    platform::UniqueFd socket_;
};

}  // namespace tarnwick::command_wire

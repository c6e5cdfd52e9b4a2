#include "tools/tarnwick/control_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarnwick::tool {

std::vector<std::filesystem::path> socket_candidates(const std::optional<std::filesystem::path>& given) {
    if (given) return {*given};
    if (const char* env = std::getenv("TARNWICK_CONTROL_SOCKET"); env != nullptr && *env != '\0') return {env};
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (std::filesystem::exists("state/control.sock", ec)) out.emplace_back("state/control.sock");
    out.emplace_back("/run/tarnwick/control.sock");
    return out;
}

Outcome ask(const std::filesystem::path& socket, const std::string& request, std::FILE* out) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof addr.sun_path) return {false, "socket path too long: " + socket.string()};
    std::memcpy(addr.sun_path, socket.c_str(), socket.native().size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {false, std::strerror(errno)};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        return {false, "cannot reach tarnwickd at " + socket.string() + ": " + why};
    }
    const std::string line = request + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        return {false, "cannot send to tarnwickd: " + std::string(std::strerror(errno))};
    }
    // The first line is the verdict; the rest is the command's text.
    std::string head;
    bool verdict_seen = false;
    Outcome outcome;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        if (!verdict_seen) {
            head.append(chunk);
            const auto end = head.find('\n');
            if (end == std::string::npos) continue;
            verdict_seen = true;
            const std::string verdict = head.substr(0, end);
            outcome.ok = verdict == "ok";
            if (!outcome.ok) outcome.error = verdict.starts_with("error ") ? verdict.substr(6) : verdict;
            chunk = std::string_view(head).substr(end + 1);
        }
        std::fwrite(chunk.data(), 1, chunk.size(), outcome.ok ? out : stderr);
        std::fflush(outcome.ok ? out : stderr);
    }
    ::close(fd);
    if (!verdict_seen) return {false, "tarnwickd closed the connection without an answer"};
    return outcome;
}

}  // namespace tarnwick::tool

#include "daemon/control/unix_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::daemon::control {
namespace {

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    if (s.empty() || s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

// Only a refused connection proves a socket stale; any other answer leaves
// it to whoever owns it.
bool someone_listens(const sockaddr_un& addr) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) return true;
    const bool answered =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno != ECONNREFUSED;
    ::close(probe);
    return answered;
}

}  // namespace

std::optional<UnixListener> listen_unix(const std::filesystem::path& path, unsigned mode, std::optional<gid_t> gid,
                                        std::string_view what, std::string& error) {
    const std::string name(what);
    const auto fail = [&](const std::string& why) {
        error = name + " " + why;
        return std::nullopt;
    };
    const std::filesystem::path temp = path.string() + ".new";
    sockaddr_un addr{}, temp_addr{};
    if (!make_address(path, addr) || !make_address(temp, temp_addr)) return fail("path is empty or too long: " + path.string());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return fail(path.string() + " exists and is not a socket");
        if (someone_listens(addr)) return fail(path.string() + " is in use by a running server");
    } else if (errno != ENOENT) {
        return fail(path.string() + ": " + std::strerror(errno));
    }
    // A temporary name left by a daemon that died while starting.
    if (::lstat(temp.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || ::unlink(temp.c_str()) != 0))
        return fail("cannot replace " + temp.string() + ": it is not a stale socket");

    UnixListener out;
    out.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (out.fd < 0) return fail(std::string("cannot be created: ") + std::strerror(errno));
    const auto undo = [&](const std::string& step) {
        const std::string why = step + ": " + std::strerror(errno);
        ::close(out.fd);
        ::unlink(temp.c_str());
        return fail(why);
    };
    if (::bind(out.fd, reinterpret_cast<const sockaddr*>(&temp_addr), sizeof temp_addr) != 0)
        return undo("cannot bind " + temp.string());
    if (gid && ::lchown(temp.c_str(), static_cast<uid_t>(-1), *gid) != 0) return undo("cannot set the group of " + temp.string());
    if (::chmod(temp.c_str(), mode & 07777) != 0) return undo("cannot set the mode of " + temp.string());
    if (::lstat(temp.c_str(), &st) != 0) return undo("vanished while starting: " + temp.string());
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    if (::listen(out.fd, SOMAXCONN) != 0) return undo("cannot listen");
    if (::rename(temp.c_str(), path.c_str()) != 0) return undo("cannot be moved into place at " + path.string());
    return out;
}

void remove_unix_socket(const std::filesystem::path& path, dev_t dev, ino_t ino) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev && st.st_ino == ino)
        ::unlink(path.c_str());
}

}  // namespace tarnwick::daemon::control

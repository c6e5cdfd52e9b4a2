#include "daemon/socket/listen_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::daemon {

namespace {

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    if (s.empty() || s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

std::string why(const std::string& what, const std::filesystem::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

// True when a server answers at `path`.  Only a refused connection proves
// the socket stale: any other answer leaves it to whoever owns it.
bool someone_listens(const sockaddr_un& addr) {
    const platform::UniqueFd probe{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (!probe) return true;
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno != ECONNREFUSED;
}

}  // namespace

std::optional<ListenSocket> listen_at(const std::filesystem::path& path, unsigned mode, std::optional<gid_t> gid,
                                      std::string& error, const std::string& what) {
    const std::filesystem::path temp = path.string() + ".new";
    sockaddr_un addr{}, temp_addr{};
    if (!make_address(path, addr) || !make_address(temp, temp_addr)) {
        error = what + " path is empty or too long: " + path.string();
        return std::nullopt;
    }

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = what + " " + path.string() + " exists and is not a socket";
            return std::nullopt;
        }
        if (someone_listens(addr)) {
            error = what + " " + path.string() + " is in use by a running server";
            return std::nullopt;
        }
    } else if (errno != ENOENT) {
        error = why("cannot examine " + what, path, errno);
        return std::nullopt;
    }
    // A temporary name left by a daemon that died while starting.
    if (::lstat(temp.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || ::unlink(temp.c_str()) != 0) {
            error = "cannot replace " + temp.string() + ": it is not a stale socket";
            return std::nullopt;
        }
    }

    ListenSocket out;
    out.fd = platform::UniqueFd{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (!out.fd) {
        error = why("cannot create " + what, path, errno);
        return std::nullopt;
    }
    if (::bind(out.fd.get(), reinterpret_cast<const sockaddr*>(&temp_addr), sizeof temp_addr) != 0) {
        error = why("cannot bind " + what, temp, errno);
        return std::nullopt;
    }
    auto fail = [&](const std::string& doing, const std::filesystem::path& p) {
        error = why(doing, p, errno);
        ::unlink(temp.c_str());
        return std::nullopt;
    };
    if (gid && ::lchown(temp.c_str(), static_cast<uid_t>(-1), *gid) != 0)
        return fail("cannot set the group of " + what, temp);
    if (::chmod(temp.c_str(), mode & 07777) != 0) return fail("cannot set the mode of " + what, temp);
    if (::lstat(temp.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return fail(what + " vanished while starting", temp);
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    if (::listen(out.fd.get(), SOMAXCONN) != 0) return fail("cannot listen on " + what, temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot move " + what + " into place at", path);
    return out;
}

void remove_socket_file(const std::filesystem::path& path, dev_t dev, ino_t ino) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev && st.st_ino == ino)
        ::unlink(path.c_str());
}

}  // namespace tarnwick::daemon

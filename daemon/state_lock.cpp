#include "daemon/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tarnwick::daemon {
namespace {

std::optional<pid_t> pid_in(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

}  // namespace

StateLock::~StateLock() {
    if (fd_ >= 0) ::close(fd_);
}

StateLock& StateLock::operator=(StateLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::optional<StateLock> StateLock::acquire(const std::filesystem::path& state_dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(state_dir, ec);
    if (ec) {
        error = "cannot create state directory " + state_dir.string() + ": " + ec.message();
        return std::nullopt;
    }
    const std::filesystem::path path = state_dir / kStateLockName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot create the lock file " + path.string() + ": " + std::strerror(errno) +
                " (the state directory must be writable)";
        return std::nullopt;
    }
    StateLock lock(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            const auto owner = pid_in(fd);
            error = "state directory " + state_dir.string() + " is in use by another tarnwickd" +
                    (owner ? " (pid " + std::to_string(*owner) + ")" : std::string()) + "; stop it first";
        } else {
            error = "cannot lock " + path.string() + ": " + std::strerror(errno);
        }
        return std::nullopt;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return lock;
}

}  // namespace tarnwick::daemon

#pragma once
// An owned file descriptor: closed when the holder goes.  Header-only, so
// that the public library can use it without linking the platform layer.

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held and takes `fd` (default: none).
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // A duplicate (close-on-exec); empty when this one is empty or dup fails.
    UniqueFd duplicate() const { return fd_ < 0 ? UniqueFd{} : UniqueFd{::fcntl(fd_, F_DUPFD_CLOEXEC, 0)}; }

private:
    int fd_ = -1;
};

}  // namespace tarnwick::platform

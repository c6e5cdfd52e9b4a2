#pragma once
// One tarnwickd per state directory.  The lock is the first thing a daemon
// takes: an exclusive flock on "tarnwickd.lock" in the directory, which
// also holds the process id of its owner, so a second daemon on the same
// directory stops at once, changes nothing and names the one that runs.
// The kernel drops the lock when its owner exits, however it ends.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::daemon {

inline constexpr const char* kStateLockName = "tarnwickd.lock";

class StateLock {
public:
    StateLock() = default;
    ~StateLock();
    StateLock(StateLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    StateLock& operator=(StateLock&& other) noexcept;
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // Creates the directory when it is missing and takes its lock; empty with
    // the reason in error (the directory cannot be made or written, or
    // another daemon holds it).
    static std::optional<StateLock> acquire(const std::filesystem::path& state_dir, std::string& error);

    bool held() const { return fd_ >= 0; }

private:
    explicit StateLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tarnwick::daemon

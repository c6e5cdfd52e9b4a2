/*
 * Opens the log by path for each call and maps POSIX failures to NT status codes. No descriptor
 * survives a call, so the size from open() may be out of date by the next read().
 */
#include "driver/logging/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::driver {
namespace {

using namespace platform;

// Closes a descriptor at the end of its scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Two owners would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

NTSTATUS open_failure(int err) {
    switch (err) {
        case ENOENT: return STATUS_OBJECT_NAME_NOT_FOUND;
        case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
        case EACCES:
        case EPERM: return STATUS_ACCESS_DENIED;
        case EISDIR: return STATUS_FILE_IS_A_DIRECTORY;
        default: return STATUS_UNSUCCESSFUL;
    }
}

}  // namespace

LogFile::OpenResult LogFile::open() const {
    Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return {open_failure(errno), 0};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {STATUS_UNSUCCESSFUL, 0};
    // A read-only open of a directory succeeds on POSIX, so directories are caught here by their
    // mode.
    if (S_ISDIR(st.st_mode)) return {STATUS_FILE_IS_A_DIRECTORY, 0};
    return {STATUS_SUCCESS, static_cast<std::uint64_t>(st.st_size)};
}

LogFile::ReadResult LogFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    // Tested before opening, so an empty buffer gives end of file even when the file is missing.
    if (out.empty()) return {STATUS_END_OF_FILE, 0};
    Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return {STATUS_SHARING_VIOLATION, 0};
    // off_t is signed; a larger offset would turn negative in the cast.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return {STATUS_END_OF_FILE, 0};
    ssize_t n;
    do {
        n = ::pread(fd.get(), out.data(), out.size(), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {STATUS_UNSUCCESSFUL, 0};
    if (n == 0) return {STATUS_END_OF_FILE, 0};
    // May be fewer bytes than asked for, as near the end of the file; the caller must use the
    // count.
    return {STATUS_SUCCESS, static_cast<std::size_t>(n)};
}

}  // namespace tarnwick::driver

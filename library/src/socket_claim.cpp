#include "library/src/socket_claim.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/include/tarnwick.h"
#include "protocol/map_socket.h"

namespace tarnwick::library {

namespace {

// How long a client waits for the daemon's answer before giving up.
constexpr int kReplyTimeoutSeconds = 10;
// A grant larger than this is not taken (its pages would not fit in the
// address space or the descriptor table anyway).
constexpr std::uint64_t kMaxPages = std::uint64_t{1} << 20;

// Receives one record into `bytes` (callers give one byte more than the
// record they expect, so that an oversized one shows), with the descriptors
// that came with it appended to `fds` (every one that came, whatever the
// record).  The record's size, or a negative errno value.
ssize_t receive(int sock, std::span<std::byte> bytes, std::vector<platform::UniqueFd>& fds) {
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * (mapwire::kPagesPerRecord + 3))> control{};
    iovec iov{bytes.data(), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t got;
    do got = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got < 0) return errno == EAGAIN ? -ETIMEDOUT : -errno;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < n; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds.emplace_back(fd);
        }
    }
    if (got == 0) return -ECONNRESET;
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return -EPROTO;
    return got;
}

// Returns a connected descriptor that the caller owns, or a negative errno value.
int connect_to(const char* path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t len = std::strlen(path);
    if (len == 0) return -EINVAL;
    // The terminating NUL must fit too: with Linux's 108-byte sun_path the longest accepted path
    // has 107 characters.
    if (len >= sizeof addr.sun_path) return -ENAMETOOLONG;
    std::memcpy(addr.sun_path, path, len + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    // Set before connecting because on Linux the send timeout also bounds a connect that waits on
    // a full backlog.
    const timeval timeout{kReplyTimeoutSeconds, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return -err;
    }
    return fd;
}

}  // namespace

static_assert(std::string_view(TARNWICK_MAP_SOCKET_ATTRIBUTE) == mapwire::kSocketAttribute);

const char* default_socket_path() {
    const char* env = ::secure_getenv(TARNWICK_MAP_SOCKET_ENV);
    // A variable that is set but empty counts as unset.
    return env && *env ? env : TARNWICK_MAP_SOCKET_DEFAULT;
}

std::string socket_path_for(int file_fd) {
    if (const char* env = ::secure_getenv(TARNWICK_MAP_SOCKET_ENV); env && *env) return env;
    char path[4096];
    const ssize_t n = ::fgetxattr(file_fd, TARNWICK_MAP_SOCKET_ATTRIBUTE, path, sizeof path - 1);
    if (n > 0 && path[0] == '/') return std::string(path, static_cast<std::size_t>(n));
    return TARNWICK_MAP_SOCKET_DEFAULT;
}

int claim_memory(const char* socket_path, std::uint64_t token, ClaimedMemory& out) {
    if (!socket_path) return -EINVAL;
    const int connected = connect_to(socket_path);
    if (connected < 0) return connected;
    const platform::UniqueFd sock(connected);

    std::array<std::byte, mapwire::kRequestSize> request{};
    mapwire::encode(mapwire::Request{mapwire::kCommandClaim, mapwire::kVersion, token}, request);
    ssize_t sent;
    do sent = ::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) return errno == EAGAIN ? -ETIMEDOUT : -errno;
    if (static_cast<std::size_t>(sent) != request.size()) return -EPROTO;

    std::vector<platform::UniqueFd> fds;
    std::array<std::byte, mapwire::kReplySize + 1> reply{};
    const ssize_t got = receive(sock.get(), reply, fds);
    if (got < 0) return static_cast<int>(got);
    const auto decoded = mapwire::decode_reply(std::span(reply).first(static_cast<std::size_t>(got)));
    if (!decoded || !fds.empty()) return -EPROTO;
    if (decoded->status != 0) {
        // An errno value from the daemon; anything out of range is a broken answer.
        if (decoded->status > 4095) return -EPROTO;
        return -static_cast<int>(decoded->status);
    }
    if (decoded->length == 0 || decoded->pages == 0 || decoded->pages > kMaxPages || decoded->page_size == 0 ||
        decoded->offset >= decoded->page_size ||
        decoded->length > std::uint64_t{decoded->pages} * decoded->page_size - decoded->offset)
        return -EPROTO;

    // The pages follow in records of their own, in order.
    fds.reserve(decoded->pages);
    while (fds.size() < decoded->pages) {
        std::array<std::byte, mapwire::kPageRecordSize + 1> bytes{};
        const std::size_t before = fds.size();
        const ssize_t n = receive(sock.get(), bytes, fds);
        if (n < 0) return static_cast<int>(n);
        const auto record = mapwire::decode_page_record(std::span(bytes).first(static_cast<std::size_t>(n)));
        if (!record || record->first != before || record->count == 0 || fds.size() - before != record->count ||
            fds.size() > decoded->pages)
            return -EPROTO;
    }
    out.pages = std::move(fds);
    out.page_size = decoded->page_size;
    out.offset = decoded->offset;
    out.length = decoded->length;
    out.read_only = (decoded->flags & mapwire::kFlagReadOnly) != 0;
    return 0;
}

}  // namespace tarnwick::library

/*
 * Exchanges one grant token for a memory descriptor over the daemon's Unix socket. Each claim
 * opens its own connection, sends one request record, receives one reply record and closes the
 * connection again on return. Failures come back as negative errno values, whether they arise
 * locally or are reported by the daemon. The output is filled only after the whole reply has been
 * checked, and from then on the caller must close the descriptor in it.
 */
#include "library/src/socket_claim.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "library/include/tarnwick.h"
#include "library/src/map_wire.h"

namespace tarnwick::library {

namespace {

// How long a client waits for the daemon's answer before giving up.
constexpr int kReplyTimeoutSeconds = 10;
// More descriptors than the one expected are received (and closed) rather
// than left to truncation, so none stays behind unseen.
constexpr std::size_t kMaxFds = 4;

// Closes the socket on every return path of the claim; copying is disabled so that two objects
// never close the same number.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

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

const char* default_socket_path() {
    const char* env = ::secure_getenv(TARNWICK_MAP_SOCKET_ENV);
    // A variable that is set but empty counts as unset.
    return env && *env ? env : TARNWICK_MAP_SOCKET_DEFAULT;
}

int claim_memory(const char* socket_path, std::uint64_t token, ClaimedMemory& out) {
    if (!socket_path) return -EINVAL;
    const int connected = connect_to(socket_path);
    if (connected < 0) return connected;
    const Fd sock(connected);

    std::array<std::byte, mapwire::kRequestSize> request{};
    mapwire::encode(mapwire::Request{mapwire::kCommandClaim, mapwire::kVersion, token}, request);
    ssize_t sent;
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the calling
    // program.
    do sent = ::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // An expired socket timeout shows up as EAGAIN, reported here as a timeout.
    if (sent < 0) return errno == EAGAIN ? -ETIMEDOUT : -errno;
    if (static_cast<std::size_t>(sent) != request.size()) return -EPROTO;

    // One byte more than a reply, so that an oversized answer shows.
    std::array<std::byte, mapwire::kReplySize + 1> reply{};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kMaxFds)> control{};
    iovec iov{reply.data(), reply.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t got;
    // Marks received descriptors close-on-exec as they arrive, so an exec in another thread cannot
    // inherit them.
    do got = ::recvmsg(sock.get(), &msg, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got < 0) return errno == EAGAIN ? -ETIMEDOUT : -errno;

    // Collect every descriptor that came, whatever the reply says.
    int fds[kMaxFds];
    std::size_t nfds = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // Payload bytes divided by descriptor size: with a 16-byte header, a cmsg_len of 20 means
        // one descriptor.
        const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < n && nfds < kMaxFds; ++i)
            std::memcpy(&fds[nfds++], CMSG_DATA(c) + i * sizeof(int), sizeof(int));
    }
    // Every rejection after this point must go through here, or the received descriptors would
    // leak.
    auto fail = [&](int err) {
        for (std::size_t i = 0; i < nfds; ++i) ::close(fds[i]);
        return err;
    };

    if (got == 0) return fail(-ECONNRESET);
    // An oversized answer yields 25 bytes here and fails the decoder's exact check for 24.
    const auto decoded = mapwire::decode_reply(std::span(reply).first(static_cast<std::size_t>(got)));
    if (!decoded || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return fail(-EPROTO);
    if (decoded->status != 0) {
        // An errno value from the daemon; anything out of range is a broken answer.
        if (decoded->status > 4095 || nfds != 0) return fail(-EPROTO);
        // Nothing to close, as nfds is 0 here; a status of 13 (EACCES) returns -13.
        return -static_cast<int>(decoded->status);
    }
    if (nfds != 1 || decoded->length == 0) return fail(-EPROTO);
    // Ownership passes to the caller, so fail must not run after this.
    out.fd = fds[0];
    out.fd_offset = decoded->fd_offset;
    out.length = decoded->length;
    out.read_only = (decoded->flags & mapwire::kFlagReadOnly) != 0;
    return 0;
}

}  // namespace tarnwick::library

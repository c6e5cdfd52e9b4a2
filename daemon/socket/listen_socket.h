#pragma once
// Creates a listening socket of the daemon (SOCK_SEQPACKET) at a path, with
// a mode and group, replacing only a stale socket.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace tarnwick::daemon {

struct ListenSocket {
    platform::UniqueFd fd;  // non-blocking, close-on-exec, listening
    dev_t dev = 0;          // the socket file, so that only ours is removed later
    ino_t ino = 0;
};

// The socket is bound under a temporary name beside `path`, given its group
// and mode, and only then renamed into place, so it never shows at `path`
// with other permissions.  Something at `path` that is not a socket, or a
// socket someone still listens on, is refused (with the reason in error).
// `what` names the socket in the errors ("mapping socket").
std::optional<ListenSocket> listen_at(const std::filesystem::path& path, unsigned mode, std::optional<gid_t> gid,
                                      std::string& error, const std::string& what);

// Removes the socket file at `path` if it is still the one listen_at made.
void remove_socket_file(const std::filesystem::path& path, dev_t dev, ino_t ino);

}  // namespace tarnwick::daemon

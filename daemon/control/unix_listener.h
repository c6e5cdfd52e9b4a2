#pragma once
// A listening AF_UNIX stream socket at a path, with a mode and group.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::daemon::control {

// The socket is bound under a temporary name, given its group and mode and
// only then moved into place, so it never shows at path with other
// permissions.  A socket at path that nobody listens on (left by a daemon
// that died) is replaced; a live one, or anything that is not a socket, is
// refused.  `what` names the socket in messages.
struct UnixListener {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};
std::optional<UnixListener> listen_unix(const std::filesystem::path& path, unsigned mode, std::optional<gid_t> gid,
                                        std::string_view what, std::string& error);

// Removes the socket file at path if it is still the one listen_unix made.
void remove_unix_socket(const std::filesystem::path& path, dev_t dev, ino_t ino);

}  // namespace tarnwick::daemon::control

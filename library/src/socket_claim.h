#pragma once
// Asks the daemon's mapping socket for the memory behind a grant token.

#include <cstdint>

namespace tarnwick::library {

// What the socket handed over; `fd` is owned by the caller (close-on-exec).
struct ClaimedMemory {
    int fd = -1;
    std::uint64_t fd_offset = 0;
    std::uint64_t length = 0;
    bool read_only = false;
};

// 0 with `out` filled, or a negative errno value with nothing left open.
int claim_memory(const char* socket_path, std::uint64_t token, ClaimedMemory& out);

// The socket path callers use when they name none: TARNWICK_MAP_SOCKET from
// the environment (ignored in set-id programs), else the installed default.
const char* default_socket_path();

}  // namespace tarnwick::library

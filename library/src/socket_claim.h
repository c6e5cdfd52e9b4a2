#pragma once
// Asks the daemon's mapping socket for the memory behind a grant token.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace tarnwick::library {

// What the socket handed over: one descriptor per page (each a file of one
// page, in address order), where the memory starts in the first page and
// how long it is.
struct ClaimedMemory {
    std::vector<platform::UniqueFd> pages;
    std::uint64_t page_size = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool read_only = false;
};

// 0 with `out` filled, or a negative errno value with nothing left open.
int claim_memory(const char* socket_path, std::uint64_t token, ClaimedMemory& out);

// The socket path callers use when they name none: TARNWICK_MAP_SOCKET from
// the environment (ignored in set-id programs), else the installed default.
const char* default_socket_path();
// The same for a file of a V drive: the environment's override, else the
// socket the file names (TARNWICK_MAP_SOCKET_ATTRIBUTE), else the default.
std::string socket_path_for(int file_fd);

}  // namespace tarnwick::library

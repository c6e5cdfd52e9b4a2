#pragma once
// The tool's side of tarnwickd's control socket: where to find it, and one
// request with its answer streamed to an output as it arrives.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::tool {

// Where the socket is looked for, in order: the --socket option, the
// TARNWICK_CONTROL_SOCKET variable, the run command's ./state/control.sock
// when it exists, an installed daemon's /run/tarnwick/control.sock.
std::vector<std::filesystem::path> socket_candidates(const std::optional<std::filesystem::path>& given);

struct Outcome {
    bool ok = false;
    std::string error;  // the daemon's reason, or why it could not be asked
};

// Sends the request line and copies the answer's text to out (flushed as
// it comes, so a following command shows each line at once).
Outcome ask(const std::filesystem::path& socket, const std::string& request, std::FILE* out);

}  // namespace tarnwick::tool

#pragma once
// The tool's side of tarnwickd's command sockets: where to find one, and one
// command with its answer shown as it arrives.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::tool {

// Where a socket of the daemon (file name `name`, say "status.sock") is
// looked for, in order: the --socket option, the environment variable
// `variable`, the run command's ./state/<name> when it exists, an installed
// daemon's /run/tarnwick/<name>.
std::vector<std::filesystem::path> socket_candidates(const std::optional<std::filesystem::path>& given,
                                                     std::string_view name, const char* variable);

struct Outcome {
    bool reached = false;  // false: no daemon answered at the path
    bool ok = false;
    std::string error;  // the daemon's reason, or why it could not be asked
};

// Sends the command and writes the answer's lines (and data) to out as they
// come, so a following command shows each line at once.
Outcome ask(const std::filesystem::path& socket, const std::string& command, std::FILE* out);

}  // namespace tarnwick::tool

#pragma once
// The tool's commands: each turns its arguments into the request line the
// daemon's status socket answers.  A new command is one more row of the
// table (and its handler in the daemon).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::tool {

struct Command {
    std::string_view name;
    std::string_view synopsis;  // as the usage shows it
    std::string_view summary;
    // The request for these arguments; empty with the reason in error.
    std::optional<std::string> (*request)(const Command& self, std::span<const std::string> args, std::string& error);
};

std::span<const Command> commands();
const Command* find_command(std::string_view name);

}  // namespace tarnwick::tool

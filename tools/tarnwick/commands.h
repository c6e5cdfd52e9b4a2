#pragma once
// The tool's commands: each turns its arguments into the command the
// daemon answers, on its status socket or its chassis socket, and says what
// the tool itself does around it (files it reads or writes, a dump of the
// trace, whether Ctrl-C stops it).  A new command is one more row of the
// table (and its handler in the daemon).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::tool {

enum class Socket { status, chassis };

struct Request {
    std::string words;                          // what the daemon gets
    std::optional<std::filesystem::path> send;  // a file whose bytes follow the command
    std::optional<std::filesystem::path> save;  // where the answer's data goes ("-": standard output)
    std::optional<std::filesystem::path> vcd;   // a value-change dump of the trace's cycles
    bool stoppable = false;                     // runs until stopped: Ctrl-C stops it
};

struct Command {
    std::string_view name;
    std::string_view synopsis;  // as the usage shows it
    std::string_view summary;
    Socket socket;
    // The request for these arguments; empty with the reason in error.
    std::optional<Request> (*request)(const Command& self, std::span<const std::string> args, std::string& error);
};

std::span<const Command> commands();
const Command* find_command(std::string_view name);

}  // namespace tarnwick::tool

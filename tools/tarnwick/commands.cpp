#include "tools/tarnwick/commands.h"

#include <array>

namespace tarnwick::tool {
namespace {

// A command without arguments asks by its name.
std::optional<std::string> no_arguments(const Command& self, std::span<const std::string> args, std::string& error) {
    if (args.empty()) return std::string(self.name);
    error = std::string(self.name) + " takes no arguments";
    return std::nullopt;
}

std::optional<std::string> status(const Command&, std::span<const std::string> args, std::string& error) {
    if (args.empty()) return "status";
    if (args.size() == 1 && (args[0] == "-f" || args[0] == "--follow")) return "status follow";
    error = "status takes only -f (--follow)";
    return std::nullopt;
}

constexpr std::array kCommands = {
    Command{"status", "status [-f]", "the driver's messages, refusals included; -f goes on with new ones as they come",
            status},
    Command{"models", "models", "the CPU models, the running one marked", no_arguments},
    Command{"chassis", "chassis", "the machine description the daemon runs on", no_arguments},
    Command{"info", "info", "the running board's system information record", no_arguments},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace tarnwick::tool

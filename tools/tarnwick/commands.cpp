#include "tools/tarnwick/commands.h"

#include <array>

namespace tarnwick::tool {
namespace {

std::string joined(std::string_view name, std::span<const std::string> args) {
    std::string w(name);
    for (const std::string& a : args) w += " " + a;
    return w;
}

// A command without arguments asks by its name.
std::optional<Request> no_arguments(const Command& self, std::span<const std::string> args, std::string& error) {
    if (args.empty()) return Request{std::string(self.name)};
    error = std::string(self.name) + " takes no arguments";
    return std::nullopt;
}

std::optional<Request> status(const Command&, std::span<const std::string> args, std::string& error) {
    if (args.empty()) return Request{"status"};
    if (args.size() == 1 && (args[0] == "-f" || args[0] == "--follow"))
        return Request{"status follow", {}, {}, {}, true};
    error = "status takes only -f (--follow)";
    return std::nullopt;
}

// Chassis commands the daemon checks word by word; a blank inside a word
// would split it there, so none may have one.
std::optional<Request> as_given(const Command& self, std::span<const std::string> args, std::string& error) {
    if (args.empty()) {
        error = "usage: tarnwick " + std::string(self.synopsis);
        return std::nullopt;
    }
    for (const std::string& a : args)
        if (a.empty() || a.find_first_of(" \t\n") != std::string::npos) {
            error = "an argument may not be empty or hold blanks: '" + a + "'";
            return std::nullopt;
        }
    Request r{joined(self.name, args)};
    // A periodic interrupt runs until its count or Ctrl-C.
    for (const std::string& a : args) r.stoppable = r.stoppable || a == "--every";
    return r;
}

std::optional<Request> trace(const Command& self, std::span<const std::string> args, std::string& error) {
    Request r{"trace", {}, {}, {}, true};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--vcd" && i + 1 < args.size()) {
            r.vcd = args[++i];
        } else if (args[i].find(' ') != std::string::npos) {
            error = "usage: tarnwick " + std::string(self.synopsis);
            return std::nullopt;
        } else {
            r.words += " " + args[i];
        }
    }
    return r;
}

std::optional<Request> mem(const Command& self, std::span<const std::string> args, std::string& error) {
    if (args.size() != 5 || (args[0] != "dump" && args[0] != "load")) {
        error = "usage: tarnwick " + std::string(self.synopsis);
        return std::nullopt;
    }
    Request r{joined(self.name, args.first(4))};
    if (args[0] == "dump")
        r.save = args[4];
    else
        r.send = args[4];
    return r;
}

constexpr std::array kCommands = {
    Command{"status", "status [-f]", "the driver's messages, refusals included; -f goes on with new ones as they come",
            Socket::status, status},
    Command{"models", "models", "the CPU models, the running one marked", Socket::status, no_arguments},
    Command{"chassis", "chassis", "the machine description the daemon runs on", Socket::status, no_arguments},
    Command{"info", "info", "the running board's system information record", Socket::status, no_arguments},
    Command{"parts", "parts", "the simulated chassis' memory boards, interrupters, masters and faults", Socket::chassis,
            no_arguments},
    Command{"irq", "irq LEVEL VECTOR [--release roak|rora] [--every PERIOD] [--count N] [--wait DURATION | --no-wait]",
            "an interrupter raises the level with that status/ID and shows its acknowledge; irq stop LEVEL "
            "withdraws it",
            Socket::chassis, as_given},
    Command{"bus", "bus read|write SPACE ADDRESS [DATA] [--width D8|D16|D32|D64] [--am CODE] | bus hog DURATION",
            "another board's master runs a cycle, or holds the bus", Socket::chassis, as_given},
    Command{"line", "line sysfail|acfail [on|off]", "drives SYSFAIL or ACFAIL as another board would", Socket::chassis,
            as_given},
    Command{"fault", "fault list | clear | berr|timeout SPACE FIRST[-LAST] [--count N] | NAME",
            "bus errors, unanswered cycles and the devices' own faults", Socket::chassis, as_given},
    Command{"trace", "trace [--space SPACE] [--address FIRST-LAST] [--vcd FILE]",
            "the bus cycles as they happen, until Ctrl-C; --vcd also writes them as a value-change dump",
            Socket::chassis, trace},
    Command{"mem", "mem dump|load SPACE ADDRESS LENGTH FILE",
            "memory read into FILE, or loaded from it, by another board's master", Socket::chassis, mem},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace tarnwick::tool

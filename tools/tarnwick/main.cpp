// tarnwick: asks the running tarnwickd about itself and drives its
// simulated chassis.
//
//   tarnwick [--socket PATH] [--chassis-socket PATH] COMMAND [ARGS]
//
// Exit status: 0 done, 1 the daemon refused or could not be reached,
// 2 a usage error.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick_version.h"
#include "tools/tarnwick/ask.h"
#include "tools/tarnwick/commands.h"

namespace {

using namespace tarnwick::tool;

volatile std::sig_atomic_t g_stop = 0;
void on_interrupt(int) { g_stop = 1; }
bool stop_asked() { return g_stop != 0; }

void usage(std::FILE* out) {
    std::fputs(
        "usage: tarnwick [--socket PATH] [--chassis-socket PATH] COMMAND [ARGS]\n"
        "Asks the running tarnwickd about itself and drives its simulated chassis.\n\n"
        "Commands:\n",
        out);
    for (const Command& c : commands())
        std::fprintf(out, "  %s\n      %.*s\n", std::string(c.synopsis).c_str(), static_cast<int>(c.summary.size()),
                     c.summary.data());
    std::fputs(
        "\nOptions:\n"
        "  --socket PATH  the daemon's status socket (default: $TARNWICK_STATUS_SOCKET,\n"
        "                 else ./state/status.sock when it exists, else /run/tarnwick/status.sock)\n"
        "  --chassis-socket PATH\n"
        "                 its chassis socket, for parts, irq, bus, line, fault, trace and mem\n"
        "                 (default: $TARNWICK_CHASSIS_SOCKET, else ./state/chassis.sock when it\n"
        "                 exists, else /run/tarnwick/chassis.sock; your user and root only)\n"
        "  --help         show this text\n"
        "  --version      show the version\n",
        out);
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "tarnwick: %s\n", message.c_str());
    usage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::filesystem::path> socket, chassis_socket;
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("-"); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (a == "--version") {
            std::puts("tarnwick (Tarnwick) " TARNWICK_VERSION);
            return 0;
        }
        if (a == "--socket" && i + 1 < args.size()) {
            socket = args[++i];
        } else if (a.starts_with("--socket=") && a.size() > 9) {
            socket = a.substr(9);
        } else if (a == "--chassis-socket" && i + 1 < args.size()) {
            chassis_socket = args[++i];
        } else if (a.starts_with("--chassis-socket=") && a.size() > 17) {
            chassis_socket = a.substr(17);
        } else {
            return usage_error(a == "--socket" || a == "--chassis-socket" ? a + " needs a path"
                                                                          : "unknown option: " + a);
        }
    }
    if (i == args.size()) return usage_error("no command given");
    if (args[i] == "help") {
        usage(stdout);
        return 0;
    }
    const Command* command = find_command(args[i]);
    if (command == nullptr) return usage_error("unknown command: " + args[i]);
    std::string error;
    const auto request = command->request(*command, std::span(args).subspan(i + 1), error);
    if (!request) return usage_error(error);

    // Ctrl-C stops a command that runs until stopped (its end still comes);
    // a second one ends the tool.
    if (request->stoppable) {
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sa.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }
    // The first socket that answers; a daemon's refusal ends the search.
    const bool chassis = command->socket == Socket::chassis;
    std::string unreachable;
    for (const auto& path : chassis ? socket_candidates(chassis_socket, "chassis.sock", "TARNWICK_CHASSIS_SOCKET")
                                    : socket_candidates(socket, "status.sock", "TARNWICK_STATUS_SOCKET")) {
        const Outcome outcome = ask(path, *request, stdout, &stop_asked);
        if (outcome.ok) return 0;
        if (outcome.reached) {
            std::fprintf(stderr, "tarnwick: %s\n", outcome.error.c_str());
            if (chassis && outcome.error.ends_with(std::strerror(EACCES)))
                std::fprintf(stderr, "(the chassis socket is for tarnwickd's own user and root only)\n");
            return 1;
        }
        unreachable += (unreachable.empty() ? "" : "\n") + outcome.error;
    }
    std::fprintf(stderr, "tarnwick: %s\n(is tarnwickd running?  %s names another socket)\n", unreachable.c_str(),
                 chassis ? "--chassis-socket or TARNWICK_CHASSIS_SOCKET" : "--socket or TARNWICK_STATUS_SOCKET");
    return 1;
}

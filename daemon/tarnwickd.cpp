// tarnwickd: the driver host.  Builds the machine, loads the driver on it,
// mounts the V drive and the main device node, and serves until SIGTERM or
// SIGINT, then unmounts and shuts down in order.  It stays in the
// foreground; a service manager supervises it.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "daemon/host.h"
#include "daemon/options.h"
#include "platform/text.h"

namespace {

using namespace tarnwick;

int run(const daemon::Options& options) {
    // Every thread made from here on inherits the blocked signals; this
    // thread takes them with sigwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    daemon::Host host(options, ::isatty(STDERR_FILENO) != 1);
    std::string error;
    if (!host.start(error)) {
        std::fprintf(stderr, "tarnwickd: %s\n", error.c_str());
        return 1;
    }
    host.log().info("tarnwickd: driver loaded, CPU model " +
                    platform::utf16_to_utf8(host.driver().current_model()->name) +
                    "; running until SIGTERM or SIGINT");

    int signal_number = 0;
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    host.log().info(std::string("tarnwickd: ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                    ", shutting down");
    host.stop();
    host.log().info("tarnwickd: stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = tarnwick::daemon::parse_options({argv + 1, static_cast<std::size_t>(argc - 1)});
    if (!parsed.options) {
        std::fprintf(stderr, "tarnwickd: %s\n%s", parsed.error.c_str(),
                     tarnwick::daemon::usage_text(argv[0]).c_str());
        return 2;
    }
    if (parsed.options->help) {
        std::fputs(tarnwick::daemon::usage_text(argv[0]).c_str(), stdout);
        return 0;
    }
    try {
        return run(*parsed.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwickd: %s\n", e.what());
        return 1;
    }
}

// tarnwickd: the driver host.  Builds the machine, loads the driver on it,
// mounts the V drive and the main device node, and serves until a stop
// signal (SIGTERM, SIGINT, SIGHUP, ...), then unmounts and shuts down in
// order.  It stays in the foreground; a service manager supervises it and
// learns from NOTIFY_SOCKET when it is ready.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "daemon/host.h"
#include "daemon/options.h"
#include "daemon/service_notify.h"
#include "daemon/signals.h"
#include "platform/text.h"
#include "tarnwick_version.h"

namespace {

using namespace tarnwick;

daemon::LogSink log_sink() {
    if (::isatty(STDERR_FILENO) == 1) return daemon::LogSink::stderr_only;
    return daemon::stderr_is_journal() ? daemon::LogSink::journal : daemon::LogSink::stderr_and_syslog;
}

int run(const daemon::Options& options) {
    // Before any other thread exists, so that every thread inherits the
    // blocked stop signals; this thread takes them with sigwait.
    daemon::take_over_signals();
    const sigset_t stop = daemon::stop_signals();

    const daemon::LogSink sink = log_sink();
    daemon::Host host(options, sink);
    std::string error;
    if (!host.start(error)) {
        // Each line an error of its own in the journal.
        const char* priority = sink == daemon::LogSink::journal ? "<3>" : "";
        std::istringstream lines(error);
        bool first = true;
        for (std::string line; std::getline(lines, line); first = false)
            std::fprintf(stderr, "%s%s%s\n", priority, first ? "tarnwickd: " : "", line.c_str());
        return 1;
    }
    const std::string model = platform::utf16_to_utf8(host.driver().current_model()->name);
    host.log().info("tarnwickd: driver loaded, CPU model " + model + "; running until SIGTERM, SIGINT or SIGHUP");
    daemon::notify_service_manager("READY=1\nSTATUS=serving CPU model " + model);

    int signal_number = 0;
    while (sigwait(&stop, &signal_number) != 0) {
    }
    daemon::notify_service_manager("STOPPING=1");
    host.log().info("tarnwickd: " + daemon::signal_name(signal_number) + ", shutting down");
    host.stop();
    host.log().info("tarnwickd: stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = tarnwick::daemon::parse_options({argv + 1, static_cast<std::size_t>(argc - 1)});
    if (!parsed.options) {
        std::fprintf(stderr, "tarnwickd: %s\n%s", parsed.error.c_str(), tarnwick::daemon::usage_text(argv[0]).c_str());
        return 2;
    }
    if (parsed.options->help) {
        std::fputs(tarnwick::daemon::usage_text(argv[0]).c_str(), stdout);
        return 0;
    }
    if (parsed.options->version) {
        std::puts("tarnwickd (Tarnwick) " TARNWICK_VERSION);
        return 0;
    }
    try {
        return run(*parsed.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwickd: %s\n", e.what());
        return 1;
    }
}

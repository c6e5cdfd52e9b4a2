#pragma once
// Start mode 0: the service host as the service manager runs it, wired to
// the main device node, the message endpoints of programs, the window
// program's endpoint and the journal.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/core/launcher.h"
#include "assistant/core/reporter.h"
#include "assistant/core/settings.h"

namespace tarnwick::assistant {

// Wakes the window program for the driver (command 6): its endpoint gets a
// wake request; when none listens, one is started with -HelpUser, but not
// again within 5 seconds of the last start.
class WindowWaker {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    WindowWaker(std::filesystem::path socket, std::vector<std::string> launch, Launcher& launcher, Reporter& reporter,
                bool display_available, Clock clock = std::chrono::steady_clock::now)
        : socket_(std::move(socket)),
          launch_(std::move(launch)),
          launcher_(launcher),
          reporter_(reporter),
          display_available_(display_available),
          clock_(std::move(clock)) {}

    void wake();

private:
    std::filesystem::path socket_;
    std::vector<std::string> launch_;
    Launcher& launcher_;
    Reporter& reporter_;
    bool display_available_;
    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> last_launch_;
    bool told_no_display_ = false;
};

// The service host's reporter: the journal always (stderr with the
// journal's priority prefix under systemd), a desktop notification when
// one can be shown, and a line in the window program's log when it runs.
class ServiceReporter : public Reporter {
public:
    using DesktopNotifier = std::function<void(std::string_view text, bool error)>;
    ServiceReporter(std::filesystem::path wake_socket, DesktopNotifier notifier)
        : wake_socket_(std::move(wake_socket)), notifier_(std::move(notifier)) {}
    int show(std::string_view text, unsigned flags) override;

private:
    std::filesystem::path wake_socket_;
    DesktopNotifier notifier_;
};

// Whether this process may show windows (an X or Wayland display is named).
bool display_available();

// Runs until SIGTERM, SIGINT or SIGHUP; the exit status.
int run_service(const Settings& settings, Reporter& reporter);

}  // namespace tarnwick::assistant

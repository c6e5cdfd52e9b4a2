#include "assistant/core/service_main.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assistant/core/executor.h"
#include "assistant/core/message_relay.h"
#include "assistant/core/ram_disk.h"
#include "assistant/core/service_device.h"
#include "assistant/core/service_host.h"
#include "assistant/core/service_notify.h"
#include "assistant/core/wake_endpoint.h"

namespace tarnwick::assistant {

namespace fs = std::filesystem;

void WindowWaker::wake() {
    const int rc = send_wake_request(socket_, {WakeKind::Wake, {}});
    if (rc == 0) return;
    if (rc != -ENOENT && rc != -ECONNREFUSED) {
        reporter_.report(kIconStop, "Couldn't set Helmcraft_Wakeup event. Error %s", system_error_text(-rc).c_str());
        return;
    }
    // No window program runs: start one, but not twice within 5 seconds.
    const auto now = clock_();
    if (last_launch_ && now - *last_launch_ <= std::chrono::seconds(5)) return;
    if (!display_available_) {
        if (!told_no_display_)
            reporter_.report(kIconInfo,
                             "The window program is not running, and this service has no display to "
                             "start it on.  The driver's messages wait in its status strings.");
        told_no_display_ = true;
        return;
    }
    last_launch_ = now;
    if (const int error = launcher_.launch(launch_); error != 0)
        reporter_.report(kIconStop, "Attempt to launch Helmcraft failed, error %ld", static_cast<long>(error));
}

int ServiceReporter::show(std::string_view text, unsigned flags) {
    const bool error = is_error(flags);
    // Under systemd stderr is the journal, which reads a priority prefix.
    if (std::getenv("JOURNAL_STREAM"))
        std::fprintf(stderr, "<%d>%.*s\n", error ? 3 : 6, static_cast<int>(text.size()), text.data());
    else
        std::fprintf(stderr, "helmcraft: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    if (notifier_) notifier_(text, error);
    send_wake_request(wake_socket_, {WakeKind::LogLine, std::string(text)});
    return cautious_answer(flags);
}

bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

int run_service(const Settings& settings, Reporter& reporter) {
    // Every thread made from here on leaves these signals to sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    SystemdNotifier notifier;
    notifier.status("starting");
    std::error_code ec;
    fs::create_directories(settings.runtime_directory(), ec);
    platform::UniqueFd lock(::open(settings.service_lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        reporter.report(kIconStop, "Helmcraft StartServiceCtrlDispatcher failed.");
        std::fprintf(stderr, "helmcraft: another service host serves %s (%s)\n", settings.runtime_directory().c_str(),
                     settings.service_lock().c_str());
        return 1;
    }

    auto device = DeviceNode::open(settings.device_node());
    if (!device) {
        reporter.report(kIconStop, "Couldn't open Tarnwick. (No Tarnwick running?) Error %s",
                        system_error_text(errno).c_str());
        return 1;
    }
    AbsentRamDisk ram_disk;
    const std::unique_ptr<ServiceDevice> ram_disk_device = ram_disk.open_service_device();

    std::vector<std::string> launch = {fs::read_symlink("/proc/self/exe", ec).string(), "-HelpUser"};
    for (std::string& option : settings.as_options()) launch.push_back(std::move(option));
    ProcessLauncher launcher;
    WindowWaker waker(settings.wake_socket(), launch, launcher, reporter, display_available());
    Executor executor(reporter,
                      {.post = [](const WindowMessage& m) { relay_message(m); }, .wake = [&] { waker.wake(); }});
    ServiceHostOptions options;
    // The daemon ended: stop, to be started again against the next one.
    options.on_device_lost = [] { ::kill(::getpid(), SIGTERM); };
    ServiceHost host(*device, ram_disk_device.get(), executor, reporter, notifier, options);
    host.start(notifier.watchdog_period());
    if (ram_disk_device) notify_ram_disk(ram_disk, reporter);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    notifier.stopping();
    host.stop();
    if (host.device_lost()) {
        reporter.report(kIconStop, "The Tarnwick device is gone (its daemon ended); the service stops.");
        return 1;
    }
    return 0;
}

}  // namespace tarnwick::assistant

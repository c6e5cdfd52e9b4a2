// helmcraft: chooses the start mode from the command line and runs it (the
// window program, the installer, the remover or the service host).

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "assistant/core/command_line.h"
#include "assistant/core/install_files.h"
#include "assistant/core/install_values.h"
#include "assistant/core/installer.h"
#include "assistant/core/service_main.h"
#include "assistant/core/service_manager.h"
#include "assistant/core/wake_endpoint.h"
#include "assistant/gui/dialogs.h"
#include "assistant/gui/main_window.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::assistant;

// Whether helmcraft.service is active now (it is "activating" while the
// service manager starts this very process).
bool service_running() {
    std::string output;
    return run_command({"systemctl", "is-active", "--quiet", "helmcraft.service"}, output) == 0;
}

fs::path own_directory() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

bool window_possible(int argc, char** argv) {
    if (display_available() || std::getenv("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "-platform") return true;
    return false;
}

int install_or_remove(const CommandLine& cl, Reporter& reporter) {
    const Settings& s = cl.settings;
    InstallOptions options;
    options.root = s.root;
    options.prefix = s.prefix;
    options.file_list = own_directory() / "helmcraft-files.txt";
    options.wake_socket = s.wake_socket();
    options.model = cl.model;
    tarnwick::platform::Registry registry(under_root(s.root, s.registry_file()));
    SystemdServiceManager services(s.root);
    AbsentRamDisk ram_disk;
    Installer installer(services, ram_disk, registry, reporter);
    if (cl.mode == StartMode::Remove) return installer.remove(options, false);
    const auto memory = machine_memory();
    if (!memory) {
        reporter.report(kIconStop, "Couldn't read the machine's memory size from /proc/meminfo.  Installation failed.");
        return 1;
    }
    options.memory_bytes = *memory;
    return installer.install(options) ? 0 : 1;
}

int run_window_program(QApplication& app, const CommandLine& cl) {
    gui::BoxReporter reporter;
    std::unique_ptr<WakeEndpoint> endpoint;
    std::string error;
    switch (WakeEndpoint::acquire(cl.settings.wake_socket(), endpoint, error)) {
        case WakeEndpoint::Outcome::OtherInstance:
            // Another window program runs: wake it, and that is all.
            if (send_wake_request(cl.settings.wake_socket(), {WakeKind::Wake, {}}) != 0) {
                reporter.report(kIconStop, "Couldn't set the already open event %s.  Try again later.",
                                cl.settings.wake_socket().c_str());
                return 1;
            }
            return 0;
        case WakeEndpoint::Outcome::Failed:
            reporter.report(kIconStop, "Couldn't create event Helmcraft_Wakeup.");
            std::fprintf(stderr, "helmcraft: %s\n", error.c_str());
            return 1;
        case WakeEndpoint::Outcome::Listening: break;
    }
    ProcessLauncher launcher;
    gui::MainWindow window(cl.settings, reporter, launcher);
    try {
        endpoint->start([&window](const WakeRequest& r) { window.handle_request(r); });
    } catch (const std::system_error&) {
        reporter.report(kIconStop, "Couldn't create the wakeup message thread.");
        return 1;
    }
    window.show();
    QMetaObject::invokeMethod(
        &window, [&] { window.start_up(QString::fromStdString(cl.document)); }, Qt::QueuedConnection);
    const int status = app.exec();
    endpoint.reset();  // no request reaches the window after this
    return status;
}

CommandLine parse(const std::vector<std::string>& args) {
    StartContext context;
    context.started_by_service_manager = std::getenv("INVOCATION_ID") != nullptr;
    if (context.started_by_service_manager && args.empty()) context.service_running = service_running();
    return parse_command_line(args, context);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!cl.error.empty()) {
        std::fprintf(stderr, "helmcraft: %s\n%s", cl.error.c_str(), usage_text().c_str());
        return 2;
    }
    if (cl.show_help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (cl.show_version) {
        std::printf("helmcraft %s\n", gui::kVersionText);
        return 0;
    }
    switch (cl.mode) {
        case StartMode::Service: {
            // The event loop is not run; the session bus has a thread of its own.
            QCoreApplication app(argc, argv);
            ServiceReporter reporter(cl.settings.wake_socket(), gui::notify_desktop);
            return run_service(cl.settings, reporter);
        }
        case StartMode::Install:
        case StartMode::Remove: {
            // On a terminal the results go there; started from the desktop
            // they come as message boxes.
            if (::isatty(STDERR_FILENO) || !window_possible(argc, argv)) {
                ConsoleReporter reporter;
                return install_or_remove(cl, reporter);
            }
            QApplication app(argc, argv);
            gui::BoxReporter reporter;
            return install_or_remove(cl, reporter);
        }
        case StartMode::Window: break;
    }
    if (!window_possible(argc, argv)) {
        std::fprintf(stderr, "helmcraft: no display to show the window program on (DISPLAY or WAYLAND_DISPLAY)\n");
        return 1;
    }
    QApplication app(argc, argv);
    app.setApplicationName("helmcraft");
    app.setApplicationVersion(gui::kVersionText);
    // The toolkit has taken its own options (-platform, -style...) out.
    std::vector<std::string> args;
    for (const QString& a : app.arguments().mid(1)) args.push_back(a.toStdString());
    cl = parse(args);
    if (!cl.error.empty()) {
        std::fprintf(stderr, "helmcraft: %s\n", cl.error.c_str());
        return 2;
    }
    return run_window_program(app, cl);
}

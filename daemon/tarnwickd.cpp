// tarnwickd: the driver host.  Builds the machine, loads the driver on it and
// serves until SIGTERM or SIGINT, then shuts down in order.  It stays in the
// foreground; a service manager supervises it.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "daemon/console_log.h"
#include "daemon/default_registry.h"
#include "daemon/machine_setup.h"
#include "daemon/options.h"
#include "driver/load/driver.h"
#include "platform/device.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"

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

    std::error_code ec;
    std::filesystem::create_directories(options.state_dir, ec);
    if (ec) {
        std::fprintf(stderr, "tarnwickd: cannot create state directory %s: %s\n", options.state_dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    const bool on_terminal = ::isatty(STDERR_FILENO) == 1;

    platform::KernelOptions kernel_options;
    kernel_options.registry_file = options.registry_file();
    // The console log below sends every report (event log ones included) to
    // syslog when not on a terminal; the event log's own copy would repeat them.
    kernel_options.syslog = false;
    platform::Kernel kernel(kernel_options);

    const auto defaults = daemon::ensure_default_registry(kernel.registry());
    if (!platform::NT_SUCCESS(defaults.status)) {
        std::fprintf(stderr, "tarnwickd: registry %s: %s\n", options.registry_file().c_str(), defaults.error.c_str());
        return 1;
    }

    auto machine = daemon::load_machine(options);
    if (!machine.machine) {
        std::fprintf(stderr, "tarnwickd: %s\n", machine.error.c_str());
        return 1;
    }
    hal::ResourceMap resource_map(kernel.registry());
    if (!platform::NT_SUCCESS(resource_map.publish_machine(*machine.machine))) {
        std::fprintf(stderr, "tarnwickd: cannot publish the machine's resources: %s\n",
                     kernel.registry().error_text().c_str());
        return 1;
    }
    hal::Hal hal(*machine.machine, kernel.interrupts(), &resource_map);
    hal::ScopedCurrentHal current_hal(hal);

    driver::Driver drv(kernel, hal);
    daemon::ConsoleLog log(drv.reporter(), !on_terminal);
    drv.set_model_override(options.model);
    drv.set_log_file(options.state_dir / "TarnwickLog.txt");
    if (defaults.created) log.info("tarnwickd: wrote default driver parameters to " + options.registry_file().string());

    platform::DriverObject* object = nullptr;
    const platform::NTSTATUS status = kernel.io().load_driver(std::string(driver::kDriverName),
                                                               std::string(driver::kServiceKey),
                                                               drv.entry_routine(), object);
    if (!platform::NT_SUCCESS(status)) {
        log.error("tarnwickd: driver load failed: " + platform::status_text(status));
        return 1;
    }
    while (kernel.io().run_reinitialization() > 0) {
    }
    log.info("tarnwickd: driver loaded, CPU model " +
             platform::utf16_to_utf8(drv.current_model()->name) + "; running until SIGTERM or SIGINT");

    int signal_number = 0;
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    log.info(std::string("tarnwickd: ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") + ", shutting down");

    // Shutdown notification first (the devices that registered for it), then
    // the driver's own shutdown, then unload.
    kernel.io().shutdown();
    drv.shutdown();
    kernel.io().unload_driver(*object);
    kernel.dpcs().flush();
    log.info("tarnwickd: stopped");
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

#include "daemon/host.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "daemon/cpu_model_list.h"
#include "daemon/default_registry.h"
#include "daemon/machine_setup.h"
#include "driver/mapped/mapped_files.h"
#include "driver/slave/slave_files.h"
#include "platform/device.h"
#include "platform/installed_data.h"
#include "platform/text.h"
#include "sim/machine.h"

namespace tarnwick::daemon {

Host::Host(Options options, LogSink log_sink) : options_(std::move(options)), log_sink_(log_sink) {}

Host::~Host() { stop(); }

bool Host::start(std::string& error) {
    // Before anything is read or written: a second daemon on the same state
    // directory stops here and changes nothing.
    auto lock = StateLock::acquire(options_.state_dir, error);
    if (!lock) return false;
    state_lock_ = std::move(*lock);

    platform::KernelOptions kernel_options;
    kernel_options.registry_file = options_.registry_file();
    // The console log sends every report (event log ones included) to syslog
    // when asked; the event log's own copy would repeat them.
    kernel_options.syslog = false;
    kernel_ = std::make_unique<platform::Kernel>(kernel_options);

    const auto defaults = ensure_default_registry(kernel_->registry());
    if (!platform::NT_SUCCESS(defaults.status)) {
        error = "registry " + options_.registry_file().string() + ": " + defaults.error;
        return false;
    }

    auto machine = load_machine(options_, kernel_->clock());
    if (!machine.machine) {
        error = machine.error;
        return false;
    }
    machine_ = std::move(machine.machine);
    machine_source_ = std::move(machine.source);
    machine_description_ = std::move(machine.description);
    resource_map_ = std::make_unique<hal::ResourceMap>(kernel_->registry());
    if (!platform::NT_SUCCESS(resource_map_->publish_machine(*machine_))) {
        error = "cannot publish the machine's resources: " + kernel_->registry().error_text();
        return false;
    }
    hal_ = std::make_unique<hal::Hal>(*machine_, kernel_->interrupts(), resource_map_.get());
    current_hal_ = std::make_unique<hal::ScopedCurrentHal>(*hal_);

    driver_ = std::make_unique<driver::Driver>(*kernel_, *hal_);
    log_ = std::make_unique<ConsoleLog>(driver_->reporter(), log_sink_);
    history_ = std::make_unique<ReportHistory>(driver_->reporter());
    driver_->set_model_override(options_.model);
    driver_->set_log_file(options_.state_dir / "TarnwickLog.txt");
    if (defaults.created)
        log_->info("tarnwickd: wrote default driver parameters to " + options_.registry_file().string());

    drive_ = std::make_unique<vdrive::VDrive>([this](std::uint32_t flags, int line, std::string_view text) {
        driver_->reporter().report("vdrive.cpp", line, flags, "%s", text);
    });
    if (dispatcher_) {
        driver_->set_dispatcher(dispatcher_);
    } else {
        dispatch::DispatchSettings settings;
        // The status strings and the service channel answer one user: the
        // service host's (by default the daemon's own).
        settings.service_uid = ::getuid();
        if (options_.service_user) {
            const passwd* user = ::getpwnam(options_.service_user->c_str());
            if (user == nullptr) {
                error = "no user named " + *options_.service_user;
                return false;
            }
            settings.service_uid = user->pw_uid;
        }
        dispatch_ = std::make_unique<dispatch::Dispatch>(*driver_, settings, drive_.get());
        dispatch_->install();
        // Slave files (\S\...); the dispatch keeps the handler alive.
        slave::install(*dispatch_, *driver_);
        // Mapped windows (\V\...).
        mapped::install(*dispatch_, *driver_);
        // Event files (\H\...) and the interrupt routine's handlers.
        events_ = events::install(*dispatch_, *driver_);
        // Kernel C files (\I\C, \I\P): their programs reach files only
        // inside the Kernel C file tree.
        programs::ProgramSettings kernelc;
        kernelc.files = options_.kernelc_files_dir();
        const auto installed = platform::installed_directory(TARNWICK_KERNELC_INSTALLED_INCLUDE_DIR);
        kernelc.includes = options_.kernelc_include ? *options_.kernelc_include
                           : installed              ? *installed
                                                    : std::filesystem::path(TARNWICK_KERNELC_INCLUDE_DIR);
        std::error_code ec;
        std::filesystem::create_directories(kernelc.files, ec);
        if (ec) {
            error = "cannot create the Kernel C file tree " + kernelc.files.string() + ": " + ec.message();
            return false;
        }
        programs_ = programs::install(*dispatch_, *driver_, *events_, std::move(kernelc));
    }
    volume_ = std::make_unique<frontend::VdriveVolume>(*kernel_, *driver_, *drive_);
    if (const auto status = volume_->load_file_system(); !platform::NT_SUCCESS(status)) {
        error = "cannot load the V drive's file system: " + platform::status_text(status);
        return false;
    }
    const platform::NTSTATUS status = kernel_->io().load_driver(
        std::string(driver::kDriverName), std::string(driver::kServiceKey), driver_->entry_routine(), object_);
    if (!platform::NT_SUCCESS(status)) {
        object_ = nullptr;
        error = "driver load failed: " + platform::status_text(status);
        if (backends::find_cpu_model(driver_->parameters().CPU_Model) == nullptr) {
            error += "\nCPU models:";
            for (const std::string& name : cpu_model_names()) error += " " + name;
        }
        return false;
    }
    while (kernel_->io().run_reinitialization() > 0) {
    }
    load_kernel_clients();
    image_ = std::make_unique<frontend::ImageFile>(volume_->drive(), options_.state_dir / "vdrive.img");
    volume_->add_change_listener([this] {
        std::lock_guard lock(image_mutex_);
        if (image_) image_->changed();
    });
    if (!image_->error().empty()) log_->error("tarnwickd: " + image_->error());
    return start_mounts(error);
}

bool Host::start_mounts(std::string& error) {
    frontend::MountSettings settings;
    settings.file_mode = options_.mount_mode;
    settings.gid = frontend::default_mount_group();
    if (options_.mount_group) {
        const group* g = ::getgrnam(options_.mount_group->c_str());
        if (g == nullptr) {
            error = "no group named " + *options_.mount_group;
            return false;
        }
        settings.gid = g->gr_gid;
    }
    // Other users reach the mounts only as the mode and group allow; the
    // kernel lets them in at all only with allow_other, which needs root
    // (or user_allow_other in fuse.conf).
    settings.allow_other = ::geteuid() == 0;
    settings.allow_non_empty = options_.allow_non_empty;
    settings.session_threads = frontend::default_session_threads();
    if (dispatch_) settings.map_socket = std::filesystem::absolute(options_.map_socket_path()).string();

    if (!frontend::clean_stale_mount(options_.vdrive, error)) return false;
    std::error_code ec;
    std::filesystem::create_directories(options_.vdrive, ec);
    vdrive_fs_ = std::make_unique<frontend::VdriveFs>(kernel_->io(), *volume_, settings);
    if (!vdrive_fs_->start(options_.vdrive, error)) return false;
    device_fs_ = std::make_unique<frontend::DeviceFs>(
        kernel_->io(), [this] { return driver_ ? driver_->main_device() : nullptr; }, settings);
    if (!device_fs_->start(options_.device_node(), error)) return false;
    // Programs map the memory of their mapped and slave files through the
    // mapping socket, with the mounts' mode and group.
    if (dispatch_) {
        map_server_ = std::make_unique<MapServer>(dispatch_->caller_mappings());
        if (!map_server_->start({options_.map_socket_path(), options_.mount_mode, settings.gid}, error)) return false;
    }
    // A simulated chassis is driven from outside through the control channel.
    if (auto* simulated = dynamic_cast<sim::Machine*>(machine_.get())) {
        chassis_control_ = std::make_unique<sim::chassis::ChassisControl>(*simulated);
        if (chassis_control_->has_bus()) {
            chassis_commands_ = std::make_unique<ChassisCommands>(*chassis_control_);
            chassis_server_ =
                std::make_unique<CommandServer>([this](const std::vector<std::string>& words, CommandChannel& channel) {
                    chassis_commands_->run(words, channel);
                });
            // It can inject faults: the daemon's user and root only.
            const CommandSocketSettings only_us{
                "chassis control socket", 0600, std::nullopt, &CommandServer::daemon_user_or_root,
                "only the user tarnwickd runs as and root may use the chassis control channel"};
            if (!chassis_server_->start(options_.chassis_socket_path(), only_us, error)) return false;
        }
    }
    // The tarnwick tool's way in, with the mounts' mode and group too.
    status_commands_ = std::make_unique<StatusCommands>(*this);
    status_server_ =
        std::make_unique<CommandServer>([this](const std::vector<std::string>& words, CommandChannel& channel) {
            status_commands_->run(words, channel);
        });
    if (!status_server_->start(options_.status_socket_path(),
                               {"status socket", options_.mount_mode, settings.gid, nullptr, {}}, error))
        return false;
    log_->info("tarnwickd: V drive on " + std::filesystem::absolute(options_.vdrive).string() + ", main device node " +
               std::filesystem::absolute(options_.device_node()).string());
    return true;
}

void Host::load_kernel_clients() {
    if (!dispatch_) return;
    kernel_clients_ = std::make_unique<KernelClients>(
        *kernel_, *driver_, [this](const std::string& line) { log_->info("tarnwickd: " + line); });
    std::vector<std::filesystem::path> paths = options_.kernel_clients;
    platform::RegValue listed;
    if (platform::NT_SUCCESS(kernel_->registry().query_value(std::string(driver::kServiceKey) + "\\Parameters",
                                                             kKernelClientsValue, listed)))
        if (const auto more = listed.as_multi_sz())
            for (const std::string& p : *more)
                if (!p.empty()) paths.emplace_back(p);
    // A client that does not load is reported; the driver serves on without it.
    for (const auto& p : paths) kernel_clients_->load(p);
}

void Host::stop() {
    if (stopped_) return;
    stopped_ = true;
    // No new mappings once stopping.  Then the mounts: what they still hold
    // open is closed through the driver while it still runs.
    if (chassis_server_) chassis_server_->stop();
    if (status_server_) status_server_->stop();
    if (map_server_) map_server_->stop();
    if (device_fs_) device_fs_->stop();
    if (vdrive_fs_) vdrive_fs_->stop();
    // Then the kernel clients: their files and handlers close while the
    // driver still runs.
    if (kernel_clients_) kernel_clients_->unload_all();
    if (object_ != nullptr) {
        kernel_->io().shutdown();
        driver_->shutdown();
        kernel_->io().unload_driver(*object_);
        object_ = nullptr;
    }
    {
        std::lock_guard lock(image_mutex_);
        image_.reset();
    }
    if (volume_) volume_->unload_file_system();
    if (kernel_) kernel_->dpcs().flush();
    device_fs_.reset();
    vdrive_fs_.reset();
}

}  // namespace tarnwick::daemon

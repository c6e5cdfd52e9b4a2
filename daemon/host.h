#pragma once
// Everything tarnwickd runs, in the order it starts and stops: the kernel
// services, the registry defaults, the machine and its HAL, the driver with
// the V drive and its file system, vdrive.img, the two FUSE mounts (the V
// drive and the main device node) and the mapping socket.  The daemon's main and the end-to-end
// tests and benchmarks all run the system through this one class.

#include <memory>
#include <mutex>
#include <string>

#include "daemon/chassis/chassis_commands.h"
#include "daemon/console_log.h"
#include "daemon/fuse/device_fs.h"
#include "daemon/fuse/image_file.h"
#include "daemon/fuse/vdrive_fs.h"
#include "daemon/fuse/vdrive_volume.h"
#include "daemon/kernel_clients/kernel_clients.h"
#include "daemon/mapping/map_server.h"
#include "daemon/options.h"
#include "daemon/socket/command_server.h"
#include "daemon/state_lock.h"
#include "daemon/status/report_history.h"
#include "daemon/status/status_commands.h"
#include "driver/dispatch/dispatch.h"
#include "driver/events/events.h"
#include "driver/load/driver.h"
#include "driver/programs/programs.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"

namespace tarnwick::daemon {

class Host {
public:
    explicit Host(Options options, LogSink log_sink = LogSink::stderr_only);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Starts everything; false with the reason in error (the driver's own
    // messages have gone to the log already).
    bool start(std::string& error);
    // Unmounts, closes what the mounts left open, shuts the driver down and
    // unloads it.  Idempotent.
    void stop();

    // A routine every driver request goes to in place of the driver's
    // dispatch (tests put their own in front); call before start().
    void set_dispatcher(platform::DispatchRoutine dispatcher) { dispatcher_ = std::move(dispatcher); }

    const Options& options() const { return options_; }
    platform::Kernel& kernel() { return *kernel_; }
    hal::Machine& machine() { return *machine_; }
    driver::Driver& driver() { return *driver_; }
    // The driver's request dispatch (null when a test dispatcher replaces it).
    dispatch::Dispatch* dispatch() { return dispatch_.get(); }
    // The event core (null when a test dispatcher replaces the dispatch).
    events::Events* events() { return events_.get(); }
    // The Kernel C files (null when a test dispatcher replaces the dispatch).
    programs::Programs* programs() { return programs_.get(); }
    ConsoleLog& log() { return *log_; }
    frontend::VdriveVolume& volume() { return *volume_; }
    frontend::ImageFile* image_file() { return image_.get(); }
    frontend::VdriveFs* vdrive_fs() { return vdrive_fs_.get(); }
    frontend::DeviceFs* device_fs() { return device_fs_.get(); }
    // The mapping socket (null when a test dispatcher replaces the dispatch).
    MapServer* map_server() { return map_server_.get(); }
    // The status socket and the reports its status command shows.
    CommandServer* status_server() { return status_server_.get(); }
    const ReportHistory& report_history() const { return *history_; }
    // What the machine was built from: "the built-in chassis" or a file,
    // and the description text.
    const std::string& machine_source() const { return machine_source_; }
    const std::string& machine_description() const { return machine_description_; }
    // The chassis control channel (null unless the machine is a simulated
    // chassis with a backplane).
    CommandServer* chassis_server() { return chassis_server_.get(); }
    // The simulated chassis's other parts (null as for the channel).
    sim::chassis::ChassisControl* chassis_control() { return chassis_commands_ ? chassis_control_.get() : nullptr; }
    // The kernel clients loaded into the driver (null when a test dispatcher
    // replaces the dispatch).
    KernelClients* kernel_clients() { return kernel_clients_.get(); }

private:
    bool start_mounts(std::string& error);
    void load_kernel_clients();

    Options options_;
    LogSink log_sink_;
    StateLock state_lock_;  // first: held until everything else is gone
    platform::DispatchRoutine dispatcher_;
    std::unique_ptr<platform::Kernel> kernel_;
    std::unique_ptr<hal::Machine> machine_;
    std::unique_ptr<hal::ResourceMap> resource_map_;
    std::unique_ptr<hal::Hal> hal_;
    std::unique_ptr<hal::ScopedCurrentHal> current_hal_;
    std::unique_ptr<driver::Driver> driver_;
    std::unique_ptr<ConsoleLog> log_;
    std::unique_ptr<ReportHistory> history_;
    std::string machine_source_;
    std::string machine_description_;
    std::unique_ptr<vdrive::VDrive> drive_;  // the V drive image
    std::unique_ptr<dispatch::Dispatch> dispatch_;
    std::unique_ptr<events::Events> events_;        // after the dispatch and driver it plugs into
    std::unique_ptr<programs::Programs> programs_;  // after the event core it generates interrupts on
    std::unique_ptr<frontend::VdriveVolume> volume_;
    platform::DriverObject* object_ = nullptr;
    std::mutex image_mutex_;
    std::unique_ptr<frontend::ImageFile> image_;
    std::unique_ptr<frontend::VdriveFs> vdrive_fs_;
    std::unique_ptr<frontend::DeviceFs> device_fs_;
    std::unique_ptr<MapServer> map_server_;
    std::unique_ptr<StatusCommands> status_commands_;
    std::unique_ptr<CommandServer> status_server_;
    std::unique_ptr<sim::chassis::ChassisControl> chassis_control_;
    std::unique_ptr<ChassisCommands> chassis_commands_;
    std::unique_ptr<CommandServer> chassis_server_;
    std::unique_ptr<KernelClients> kernel_clients_;  // after the driver they open files on
    bool stopped_ = false;
};

}  // namespace tarnwick::daemon

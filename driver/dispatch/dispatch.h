#pragma once
// Request dispatch of the driver's three devices (the main device, the V
// drive's disk device and the filter above the V drive's file system): the
// open and close of every resource file with its request record, the open
// count with Vendor_First_Open and Vendor_Last_Close, routing of reads and
// writes by resource kind, query information, the device controls of the main
// device with the service channel, and the pass-through of everything else.
//
//   Dispatch dispatch(driver, settings);
//   dispatch.install();            // before the driver is loaded
//   kernel.io().load_driver(...);
//
// Kinds served elsewhere (mapped, slave, interrupt processing, event) plug in
// with set_kind_handler() (kind_handler.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "driver/dispatch/kind_handler.h"
#include "driver/dispatch/service_channel.h"
#include "driver/grammar/request.h"
#include "driver/mapped/bus_error_report.h"
#include "driver/mapped/caller_mappings.h"
#include "driver/mapped/mapped_records.h"
#include "driver/transfer/start_routine.h"
#include "driver/vdrive/vdrive.h"
#include "platform/device.h"
#include "platform/irp.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::dispatch {

// Device control codes of the main device and of mapped files.
inline constexpr std::uint32_t kIoctlStatusStrings = 0x80002000u;
inline constexpr std::uint32_t kIoctlBankSelect = 0x80002004u;
inline constexpr std::uint32_t kIoctlServiceRequest = 0x80002008u;
// Longest name a device file's first write may carry.
inline constexpr std::uint32_t kMaxNamingWrite = 98;
// Longest full name the filter builds.
inline constexpr std::size_t kMaxFullName = 512;

struct DispatchSettings {
    // The uid the assistant's service runs as: the only user-mode caller the
    // status strings and the service channel answer.
    std::uint32_t service_uid = 0;
    // Callers of this group (besides root and kernel-mode clients) may open
    // as debuggers (permission D).
    std::optional<std::uint32_t> debugger_gid;
};

class Dispatch {
public:
    // `drive`: the V drive image the front ends show (not owned; it must
    // outlive the dispatch); null makes one of its own.
    explicit Dispatch(driver::Driver& driver, DispatchSettings settings = {}, vdrive::VDrive* drive = nullptr);
    ~Dispatch();
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

    // Plugs the dispatch routines, the start routine, the V drive, the
    // status-ring wake-up, the mapped bus error report and the shutdown step
    // into the driver.
    void install();

    void set_kind_handler(grammar::RequestKind kind, KindHandler handler);

    // The routine every request of the driver's devices goes to.
    platform::NTSTATUS dispatch(platform::DeviceObject& device, platform::Irp& irp);

    // The open routine: the record of the file object, or null when the open
    // failed (`about_file` set when the name was the about file).  With no
    // name the record's stored name is parsed again (a device file's first
    // write); that re-parse does not count as an open.
    grammar::Request* open(const void* file_object, std::optional<std::string_view> name, const Opener& opener,
                           bool* about_file = nullptr);
    // The close routine.
    void close(const void* file_object, bool keep_entry);

    std::uint32_t open_count() const;
    std::size_t open_files() const;
    ServiceChannel& service() { return service_; }
    // Open mapped files the mapped bus error report concerns (the mapped
    // open registers them), and the report the back-ends call.
    mapped::MappedRecords& mapped_records() { return mapped_records_; }
    mapped::BusErrorReport& mapped_bus_errors() { return mapped_bus_errors_; }
    // Memory granted to user-mode openers to map into their own process
    // (mapped windows, slave memory); the daemon's mapping socket serves it.
    mapped::CallerMappings& caller_mappings() { return caller_mappings_; }
    vdrive::VDrive& vdrive() { return *vdrive_; }
    // Requests the filter passed down to the file system.
    std::uint64_t passed_down() const { return passed_down_.load(); }
    // Closes now waiting for a pass of the start routine to end: lets a test
    // see that a close is held up without timing it.
    std::uint32_t closes_waiting() const { return start_routine_.files().retires_waiting(); }

private:
    struct OpenFile;
    class Hooks;

    grammar::Request* open_serialised(const void* file_object, std::optional<std::string_view> name,
                                      const Opener& opener, bool* about_file, bool& after_open);
    grammar::Request* record_for(const void* file_object, const Opener& opener, OpenFile*& file, bool& fresh);
    bool set_up_kind(grammar::Request& record, OpenFile& file);
    // The routines of each device (dispatch.cpp).
    struct DeviceRoutines;
    static const DeviceRoutines kMainRoutines, kFilterRoutines, kDiskRoutines, kUnknownRoutines;
    const DeviceRoutines& routines_of(const platform::DeviceObject& device) const;
    platform::NTSTATUS succeed(platform::DeviceObject&, platform::Irp& irp);
    platform::NTSTATUS invalid_parameter(platform::DeviceObject&, platform::Irp& irp);
    platform::NTSTATUS no_such_device(platform::DeviceObject&, platform::Irp& irp);
    platform::NTSTATUS unknown_other(platform::DeviceObject&, platform::Irp& irp);
    platform::NTSTATUS main_create(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS main_close(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS main_read_write(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS main_query_information(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS main_device_control(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS main_other(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS filter_create(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS filter_close(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS filter_cleanup(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS filter_read_write(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS filter_device_control(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS pass_down(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS disk_read_write(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS disk_device_control(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS disk_other(platform::DeviceObject& device, platform::Irp& irp);
    // Reads and writes of a resource file, by its kind.
    platform::NTSTATUS route(grammar::Request& record, platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS naming_write(grammar::Request& record, platform::Irp& irp, std::span<std::byte> data);

    // Hands a bus error's window message to the service without waiting.
    void post_window_message(const transfer::WindowMessage& m);
    bool privileged(const Opener& opener) const;
    grammar::Request* find_record(const void* file_object);
    void release_kind(grammar::Request& record);
    void free_record(const void* file_object, bool keep_entry);
    bool count_open();
    void uncount_open();

    driver::Driver& driver_;
    DispatchSettings settings_;
    std::unique_ptr<vdrive::VDrive> own_vdrive_;
    vdrive::VDrive* vdrive_;
    ServiceChannel service_;
    mapped::MappedRecords mapped_records_;
    mapped::BusErrorReport mapped_bus_errors_;
    mapped::CallerMappings caller_mappings_;
    transfer::StartRoutine start_routine_;
    std::unordered_map<grammar::RequestKind, KindHandler> handlers_;
    // Opens and closes run one at a time: the access checks of one open see
    // every open that passed before it, and the open count moves with the
    // vendor's first-open and last-close calls.
    mutable std::recursive_mutex open_mutex_;
    std::unordered_map<const void*, std::unique_ptr<OpenFile>> files_;  // inside the synchronised call
    std::uint32_t open_count_ = 0;
    std::atomic<std::uint64_t> passed_down_{0};
};

}  // namespace tarnwick::dispatch

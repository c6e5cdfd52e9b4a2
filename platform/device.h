// Driver objects, device objects and the I/O manager: the dispatch table,
// devices with typed extensions and names, symbolic links, filter devices
// attached above a lower device, volume parameter blocks and file system
// mounting, driver reinitialisation routines, load, unload and shutdown.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "platform/device_queue.h"
#include "platform/irp.h"
#include "platform/status.h"
#include "platform/text.h"

namespace tarnwick::platform {

class DriverObject;
class IoManager;
class Kernel;

// Device types.
inline constexpr std::uint32_t FILE_DEVICE_DISK = 0x07;
inline constexpr std::uint32_t FILE_DEVICE_DISK_FILE_SYSTEM = 0x08;
inline constexpr std::uint32_t FILE_DEVICE_FILE_SYSTEM = 0x09;
inline constexpr std::uint32_t FILE_DEVICE_UNKNOWN = 0x22;
// Device object flags.
inline constexpr std::uint32_t DO_VERIFY_VOLUME = 0x00000002;
inline constexpr std::uint32_t DO_BUFFERED_IO = 0x00000004;
inline constexpr std::uint32_t DO_EXCLUSIVE = 0x00000008;
inline constexpr std::uint32_t DO_DIRECT_IO = 0x00000010;
inline constexpr std::uint32_t DO_DEVICE_HAS_NAME = 0x00000040;
inline constexpr std::uint32_t DO_DEVICE_INITIALIZING = 0x00000080;
// Volume parameter block flags.
inline constexpr std::uint16_t VPB_MOUNTED = 0x0001;

using DispatchRoutine = std::function<NTSTATUS(DeviceObject& device, Irp& irp)>;
using StartIoRoutine = std::function<void(DeviceObject& device, Irp& irp)>;
using UnloadRoutine = std::function<void(DriverObject& driver)>;
// count: how many reinitialisation calls the I/O manager has made for the
// driver, this call included (1 on the first).
using ReinitializeRoutine = std::function<void(DriverObject& driver, void* context, std::uint32_t count)>;
using DriverEntry = std::function<NTSTATUS(DriverObject& driver, std::string_view registry_path)>;

// The volume parameter block of a disk-type device: which file system
// volume device is mounted on it.
struct Vpb {
    std::uint16_t flags = 0;                // VPB_MOUNTED
    DeviceObject* device_object = nullptr;  // the file system's volume device
    DeviceObject* real_device = nullptr;    // the disk device itself
    std::string volume_label;
    std::uint32_t serial_number = 0;
};

class DeviceObject {
public:
    DeviceObject(const DeviceObject&) = delete;
    DeviceObject& operator=(const DeviceObject&) = delete;
    ~DeviceObject();

    DriverObject& driver() const { return driver_; }
    // "\Device\TARNWICK"; empty for an unnamed device.
    const std::string& name() const { return name_; }
    std::uint32_t device_type() const { return device_type_; }
    std::uint32_t characteristics() const { return characteristics_; }
    bool exclusive() const { return exclusive_; }

    std::uint32_t flags = 0;  // DO_*
    // Stack locations a request sent to this device needs (1 + the stack
    // size of the device it is attached to).
    std::uint8_t stack_size() const { return stack_size_; }

    // The typed extension given at creation; asking for another type is a fault.
    template <class T>
    T& extension() {
        if (extension_type_ == nullptr || *extension_type_ != typeid(T)) extension_type_fault(typeid(T));
        return *static_cast<T*>(extension_.get());
    }
    template <class T>
    T* extension_if() {
        return (extension_type_ != nullptr && *extension_type_ == typeid(T)) ? static_cast<T*>(extension_.get())
                                                                             : nullptr;
    }

    // The device attached directly above this one (null when none).
    DeviceObject* attached_device() const { return attached_above_; }
    // The device this one is attached to (null unless it is a filter).
    DeviceObject* lower_device() const { return attached_to_; }
    // Disk-type devices (FILE_DEVICE_DISK): the volume parameter block.
    Vpb* vpb() { return vpb_.get(); }

    // The device queue used with the driver's start routine.
    DeviceQueue& device_queue() { return queue_; }

private:
    friend class IoManager;
    DeviceObject(DriverObject& driver, std::string name, std::uint32_t type, std::uint32_t characteristics,
                 bool exclusive);
    [[noreturn]] void extension_type_fault(const std::type_info& wanted) const;

    DriverObject& driver_;
    std::string name_;
    std::uint32_t device_type_;
    std::uint32_t characteristics_;
    bool exclusive_;
    std::uint8_t stack_size_ = 1;
    std::unique_ptr<void, void (*)(void*)> extension_{nullptr, [](void*) {}};
    const std::type_info* extension_type_ = nullptr;
    DeviceObject* attached_above_ = nullptr;
    DeviceObject* attached_to_ = nullptr;
    std::unique_ptr<Vpb> vpb_;
    DeviceQueue queue_{*this};
};

class DriverObject {
public:
    DriverObject(const DriverObject&) = delete;
    DriverObject& operator=(const DriverObject&) = delete;
    ~DriverObject();

    // "\Driver\Tarnwick".
    const std::string& name() const { return name_; }
    // The registry path given to the entry routine.
    const std::string& registry_path() const { return registry_path_; }
    IoManager& io() const { return io_; }
    Kernel& kernel() const;

    // The dispatch table; an empty entry answers STATUS_INVALID_DEVICE_REQUEST.
    std::array<DispatchRoutine, kMajorFunctionCount> major_function;
    DispatchRoutine& dispatch(MajorFunction major) { return major_function[static_cast<std::size_t>(major)]; }
    StartIoRoutine start_io;
    UnloadRoutine unload;

    // IoRegisterDriverReinitialization: routine runs in the next
    // reinitialisation round (IoManager::run_reinitialization).
    void register_reinitialization(ReinitializeRoutine routine, void* context = nullptr);

    // The driver's devices, newest first (as a kernel lists them).
    std::vector<DeviceObject*> devices() const;

private:
    friend class IoManager;
    DriverObject(IoManager& io, std::string name, std::string registry_path);

    struct Reinit {
        ReinitializeRoutine routine;
        void* context;
    };

    IoManager& io_;
    std::string name_;
    std::string registry_path_;
    std::vector<std::unique_ptr<DeviceObject>> devices_;
    std::vector<Reinit> reinit_;      // waiting for the next round
    std::uint32_t reinit_calls_ = 0;  // reinitialisation calls made for this driver
};

// A file system the I/O manager can mount on a disk-type device.  It
// examines the device; when it recognises it, it creates its volume device
// and returns STATUS_SUCCESS with the volume device in out; any failure
// status means "not mine".
using MountRoutine = std::function<NTSTATUS(DeviceObject& disk_device, Vpb& vpb, DeviceObject*& volume_device)>;

// The I/O manager of a kernel: object names, drivers, request delivery.
class IoManager {
public:
    explicit IoManager(Kernel& kernel);
    ~IoManager();
    IoManager(const IoManager&) = delete;
    IoManager& operator=(const IoManager&) = delete;

    Kernel& kernel() const { return kernel_; }

    // ---- drivers
    // Creates the driver object "\Driver\<name>" and runs entry at
    // PASSIVE_LEVEL.  On failure the driver object is deleted (with any device
    // the entry left behind, which is logged) and out stays null.
    NTSTATUS load_driver(std::string name, std::string registry_path, const DriverEntry& entry, DriverObject*& out);
    // Runs the driver's unload routine, then deletes its remaining devices
    // and the driver object.
    void unload_driver(DriverObject& driver);
    // One reinitialisation round: every routine registered before the round
    // runs once with its call count; routines registered during the round run
    // in the next.  Returns the number of routines waiting for the next round.
    std::size_t run_reinitialization();

    // ---- devices
    // IoCreateDevice with a typed extension constructed from args.  name may
    // be empty (unnamed).  STATUS_OBJECT_NAME_COLLISION when the name exists,
    // STATUS_OBJECT_NAME_INVALID when it does not start with "\".  The new
    // device has DO_DEVICE_INITIALIZING set, which the driver clears.
    template <class Ext = std::monostate, class... Args>
    NTSTATUS create_device(DriverObject& driver, std::string name, std::uint32_t device_type,
                           std::uint32_t characteristics, bool exclusive, DeviceObject*& out, Args&&... args) {
        auto ext = std::unique_ptr<void, void (*)(void*)>(new Ext(std::forward<Args>(args)...),
                                                          [](void* p) { delete static_cast<Ext*>(p); });
        return create_device_impl(driver, std::move(name), device_type, characteristics, exclusive, out, std::move(ext),
                                  &typeid(Ext));
    }
    // IoDeleteDevice: removes the name and frees the device.  A device that
    // still has a device attached above it, or is attached to one, is detached
    // first (logged: the driver should have done it).
    void delete_device(DeviceObject& device);

    // IoAttachDeviceToDeviceStack: attaches source above the top of target's
    // stack and returns the device it was attached to (null on failure:
    // source already attached, or the same device).
    DeviceObject* attach_device_to_stack(DeviceObject& source, DeviceObject& target);
    // IoDetachDevice: detaches whatever is attached directly above lower.
    void detach_device(DeviceObject& lower);
    // IoGetAttachedDevice: the highest device of the stack device is in.
    DeviceObject& top_of_stack(DeviceObject& device);

    // ---- names
    // IoCreateSymbolicLink: link names target (a device name or a deeper
    // path).  STATUS_OBJECT_NAME_COLLISION when link exists.
    NTSTATUS create_symbolic_link(std::string link, std::string target);
    NTSTATUS delete_symbolic_link(std::string_view link);
    // The target of a link, if link is one.
    std::optional<std::string> symbolic_link_target(std::string_view link) const;
    // Resolves a full name ("\DosDevices\TARNWICK", "\Device\TRNWPdsk\M\x")
    // through links (at most 16 levels) to a named device and the rest of the
    // path after the device name ("" or starting with "\").  Names compare
    // without regard to case.  STATUS_OBJECT_NAME_NOT_FOUND when nothing
    // matches, STATUS_OBJECT_PATH_SYNTAX_BAD for a name not starting with "\".
    NTSTATUS resolve(std::string_view name, DeviceObject*& device, std::string& remainder) const;
    // The named device itself (no links followed), or null.
    DeviceObject* find_device(std::string_view name) const;

    // ---- file systems
    // IoRegisterFileSystem: mount routines tried, newest first, when a create
    // reaches a disk-type device whose volume is not mounted.
    void register_file_system(MountRoutine mount);
    // Mounts a file system on disk_device now (if none is mounted).
    NTSTATUS mount_volume(DeviceObject& disk_device);

    // ---- requests
    // IoCallDriver: moves the request to the next stack location, records
    // device in it and runs the device driver's dispatch routine for the
    // location's major function; returns what the routine returns.
    NTSTATUS call_driver(DeviceObject& device, Irp& irp);

    // Synchronous helpers for kernel-mode clients and the driver itself
    // (ZwCreateFile, ZwReadFile, ...): build a request, send it to the top of
    // the device stack the name resolves to and wait for its completion.  They
    // wait, so they need IRQL below DISPATCH_LEVEL.
    struct OpenOptions {
        std::uint32_t desired_access = 0;
        std::uint8_t disposition = FILE_OPEN;
        std::uint32_t create_options = FILE_SYNCHRONOUS_IO_NONALERT;
        std::uint16_t share_access = 0;
        ProcessorMode mode = ProcessorMode::Kernel;
        CallerIdentity caller;
    };
    NTSTATUS open_file(std::string_view name, const OpenOptions& options, std::shared_ptr<FileObject>& out);
    // Cleanup then close.
    NTSTATUS close_file(const std::shared_ptr<FileObject>& file);
    // offset: the byte offset, or the file's current offset when none.
    NTSTATUS read_file(const std::shared_ptr<FileObject>& file, std::span<std::byte> buffer,
                       std::optional<std::int64_t> offset, std::uint64_t& transferred);
    NTSTATUS write_file(const std::shared_ptr<FileObject>& file, std::span<const std::byte> buffer,
                        std::optional<std::int64_t> offset, std::uint64_t& transferred);
    NTSTATUS device_control(const std::shared_ptr<FileObject>& file, std::uint32_t code,
                            std::span<const std::byte> input, std::span<std::byte> output, std::uint64_t& transferred);
    // Sends a prepared request (next_location() filled) to device and waits
    // for its completion; returns the final status.
    NTSTATUS send_and_wait(DeviceObject& device, Irp& irp);

    // ---- shutdown
    // IoRegisterShutdownNotification.
    void register_shutdown_notification(DeviceObject& device);
    void unregister_shutdown_notification(DeviceObject& device);
    // Sends IRP_MJ_SHUTDOWN to every registered device, newest first, and
    // waits for each.
    void shutdown();

private:
    friend class DriverObject;
    NTSTATUS create_device_impl(DriverObject& driver, std::string name, std::uint32_t device_type,
                                std::uint32_t characteristics, bool exclusive, DeviceObject*& out,
                                std::unique_ptr<void, void (*)(void*)> extension, const std::type_info* type);
    DeviceObject& request_target(const FileObject& file);
    std::shared_ptr<Irp> file_request(const std::shared_ptr<FileObject>& file, MajorFunction major,
                                      DeviceObject*& target);

    Kernel& kernel_;
    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<DriverObject>> drivers_;
    std::map<std::string, DeviceObject*, ILess> devices_;
    std::map<std::string, std::string, ILess> links_;
    std::vector<MountRoutine> file_systems_;
    std::vector<DeviceObject*> shutdown_devices_;
};

}  // namespace tarnwick::platform

#include "platform/device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/event.h"
#include "platform/irql.h"
#include "platform/kernel.h"

namespace tarnwick::platform {
namespace {

bool has_volume(std::uint32_t type) { return type == FILE_DEVICE_DISK; }

void warn(const char* message, const std::string& name) {
    std::fprintf(stderr, "tarnwick platform: %s: %s\n", message, name.empty() ? "(unnamed device)" : name.c_str());
}

}  // namespace

// ---- DeviceObject

DeviceObject::DeviceObject(DriverObject& driver, std::string name, std::uint32_t type, std::uint32_t characteristics,
                           bool exclusive)
    : driver_(driver),
      name_(std::move(name)),
      device_type_(type),
      characteristics_(characteristics),
      exclusive_(exclusive) {
    flags = DO_DEVICE_INITIALIZING | (name_.empty() ? 0 : DO_DEVICE_HAS_NAME) | (exclusive ? DO_EXCLUSIVE : 0);
    if (has_volume(type)) {
        vpb_ = std::make_unique<Vpb>();
        vpb_->real_device = this;
    }
}

DeviceObject::~DeviceObject() = default;

void DeviceObject::extension_type_fault(const std::type_info& wanted) const {
    std::fprintf(stderr, "tarnwick platform: device %s: extension asked for as %s but it is %s\n", name_.c_str(),
                 wanted.name(), extension_type_ ? extension_type_->name() : "absent");
    irql_fault("device extension of another type");
    std::abort();
}

// ---- DriverObject

DriverObject::DriverObject(IoManager& io, std::string name, std::string registry_path)
    : io_(io), name_(std::move(name)), registry_path_(std::move(registry_path)) {}

DriverObject::~DriverObject() = default;

Kernel& DriverObject::kernel() const { return io_.kernel(); }

void DriverObject::register_reinitialization(ReinitializeRoutine routine, void* context) {
    std::lock_guard lock(io_.mutex_);
    reinit_.push_back({std::move(routine), context});
}

std::vector<DeviceObject*> DriverObject::devices() const {
    std::lock_guard lock(io_.mutex_);
    std::vector<DeviceObject*> out;
    for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) out.push_back(it->get());
    return out;
}

// ---- IoManager: drivers

IoManager::IoManager(Kernel& kernel) : kernel_(kernel) {}

IoManager::~IoManager() {
    while (true) {
        DriverObject* driver = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (drivers_.empty()) break;
            driver = drivers_.back().get();
        }
        unload_driver(*driver);
    }
}

NTSTATUS IoManager::load_driver(std::string name, std::string registry_path, const DriverEntry& entry,
                                DriverObject*& out) {
    out = nullptr;
    if (!entry) return STATUS_INVALID_PARAMETER;
    DriverObject* driver = nullptr;
    {
        std::lock_guard lock(mutex_);
        drivers_.push_back(std::unique_ptr<DriverObject>(new DriverObject(*this, "\\Driver\\" + name, registry_path)));
        driver = drivers_.back().get();
    }
    NTSTATUS status;
    {
        IrqlEntryScope passive(PASSIVE_LEVEL);
        status = entry(*driver, driver->registry_path());
    }
    if (!NT_SUCCESS(status)) {
        for (DeviceObject* device : driver->devices()) {
            warn("device left behind by a failed driver entry, deleted", device->name());
            delete_device(*device);
        }
        std::lock_guard lock(mutex_);
        std::erase_if(drivers_, [&](auto& d) { return d.get() == driver; });
        return status;
    }
    out = driver;
    return status;
}

void IoManager::unload_driver(DriverObject& driver) {
    if (driver.unload) {
        IrqlEntryScope passive(PASSIVE_LEVEL);
        driver.unload(driver);
    }
    for (DeviceObject* device : driver.devices()) delete_device(*device);
    std::lock_guard lock(mutex_);
    std::erase_if(drivers_, [&](auto& d) { return d.get() == &driver; });
}

std::size_t IoManager::run_reinitialization() {
    struct Call {
        DriverObject* driver;
        DriverObject::Reinit reinit;
    };
    std::vector<Call> calls;
    {
        std::lock_guard lock(mutex_);
        for (auto& driver : drivers_) {
            for (auto& r : driver->reinit_) calls.push_back({driver.get(), std::move(r)});
            driver->reinit_.clear();
        }
    }
    for (auto& call : calls) {
        std::uint32_t count;
        {
            std::lock_guard lock(mutex_);
            count = ++call.driver->reinit_calls_;
        }
        IrqlEntryScope passive(PASSIVE_LEVEL);
        call.reinit.routine(*call.driver, call.reinit.context, count);
    }
    std::lock_guard lock(mutex_);
    std::size_t waiting = 0;
    for (auto& driver : drivers_) waiting += driver->reinit_.size();
    return waiting;
}

// ---- devices

NTSTATUS IoManager::create_device_impl(DriverObject& driver, std::string name, std::uint32_t device_type,
                                       std::uint32_t characteristics, bool exclusive, DeviceObject*& out,
                                       std::unique_ptr<void, void (*)(void*)> extension, const std::type_info* type) {
    out = nullptr;
    if (!name.empty() && name.front() != '\\') return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard lock(mutex_);
    if (!name.empty() && (devices_.contains(name) || links_.contains(name))) return STATUS_OBJECT_NAME_COLLISION;
    auto device =
        std::unique_ptr<DeviceObject>(new DeviceObject(driver, name, device_type, characteristics, exclusive));
    device->extension_ = std::move(extension);
    device->extension_type_ = type;
    out = device.get();
    if (!name.empty()) devices_.emplace(std::move(name), out);
    driver.devices_.push_back(std::move(device));
    return STATUS_SUCCESS;
}

void IoManager::delete_device(DeviceObject& device) {
    // Destroyed after the lock is released: queued packets complete then.
    std::unique_ptr<DeviceObject> doomed;
    std::lock_guard lock(mutex_);
    if (device.attached_above_ != nullptr) {
        warn("device deleted with a device still attached above it", device.name());
        device.attached_above_->attached_to_ = nullptr;
        device.attached_above_ = nullptr;
    }
    if (device.attached_to_ != nullptr) {
        warn("device deleted while still attached to a lower device", device.name());
        device.attached_to_->attached_above_ = nullptr;
        device.attached_to_ = nullptr;
    }
    if (!device.name().empty()) {
        auto it = devices_.find(device.name());
        if (it != devices_.end() && it->second == &device) devices_.erase(it);
    }
    std::erase(shutdown_devices_, &device);
    // A volume device going away unmounts its disk.
    for (auto& [name, other] : devices_) {
        if (Vpb* vpb = other->vpb(); vpb != nullptr && vpb->device_object == &device) {
            vpb->device_object = nullptr;
            vpb->flags &= static_cast<std::uint16_t>(~VPB_MOUNTED);
        }
    }
    auto& list = device.driver().devices_;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == &device) {
            doomed = std::move(*it);
            list.erase(it);
            break;
        }
    }
}

DeviceObject* IoManager::attach_device_to_stack(DeviceObject& source, DeviceObject& target) {
    std::lock_guard lock(mutex_);
    if (&source == &target || source.attached_to_ != nullptr) return nullptr;
    DeviceObject* top = &target;
    while (top->attached_above_ != nullptr) top = top->attached_above_;
    if (top == &source) return nullptr;
    top->attached_above_ = &source;
    source.attached_to_ = top;
    source.stack_size_ = static_cast<std::uint8_t>(top->stack_size_ + 1);
    return top;
}

void IoManager::detach_device(DeviceObject& lower) {
    std::lock_guard lock(mutex_);
    if (DeviceObject* above = lower.attached_above_) {
        above->attached_to_ = nullptr;
        lower.attached_above_ = nullptr;
    }
}

DeviceObject& IoManager::top_of_stack(DeviceObject& device) {
    std::lock_guard lock(mutex_);
    DeviceObject* top = &device;
    while (top->attached_above_ != nullptr) top = top->attached_above_;
    return *top;
}

// ---- names

NTSTATUS IoManager::create_symbolic_link(std::string link, std::string target) {
    if (link.empty() || link.front() != '\\' || target.empty() || target.front() != '\\') {
        return STATUS_OBJECT_NAME_INVALID;
    }
    std::lock_guard lock(mutex_);
    if (links_.contains(link) || devices_.contains(link)) return STATUS_OBJECT_NAME_COLLISION;
    links_.emplace(std::move(link), std::move(target));
    return STATUS_SUCCESS;
}

NTSTATUS IoManager::delete_symbolic_link(std::string_view link) {
    std::lock_guard lock(mutex_);
    auto it = links_.find(link);
    if (it == links_.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    links_.erase(it);
    return STATUS_SUCCESS;
}

std::optional<std::string> IoManager::symbolic_link_target(std::string_view link) const {
    std::lock_guard lock(mutex_);
    auto it = links_.find(link);
    if (it == links_.end()) return std::nullopt;
    return it->second;
}

NTSTATUS IoManager::resolve(std::string_view name, DeviceObject*& device, std::string& remainder) const {
    device = nullptr;
    remainder.clear();
    if (name.empty() || name.front() != '\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    std::string path(name);
    // "\??\X" is the short form of "\DosDevices\X".
    if (path.size() >= 4 && path.compare(0, 4, "\\??\\") == 0) path = "\\DosDevices\\" + path.substr(4);
    std::lock_guard lock(mutex_);
    for (int depth = 0; depth < 16; ++depth) {
        bool followed = false;
        // Longest prefix that ends at a component boundary.
        for (std::size_t end = path.size(); end > 0; end = path.rfind('\\', end - 1)) {
            const std::string_view prefix(path.data(), end);
            if (auto d = devices_.find(prefix); d != devices_.end()) {
                device = d->second;
                remainder = path.substr(end);
                return STATUS_SUCCESS;
            }
            if (auto l = links_.find(prefix); l != links_.end()) {
                path = l->second + path.substr(end);
                followed = true;
                break;
            }
            if (end == 0) break;
        }
        if (!followed) return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

DeviceObject* IoManager::find_device(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(name);
    return it == devices_.end() ? nullptr : it->second;
}

// ---- file systems

void IoManager::register_file_system(MountRoutine mount) {
    std::lock_guard lock(mutex_);
    file_systems_.push_back(std::move(mount));
}

NTSTATUS IoManager::mount_volume(DeviceObject& disk_device) {
    Vpb* vpb = disk_device.vpb();
    if (vpb == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    std::vector<MountRoutine> systems;
    {
        std::lock_guard lock(mutex_);
        if (vpb->flags & VPB_MOUNTED) return STATUS_SUCCESS;
        systems = file_systems_;
    }
    for (auto it = systems.rbegin(); it != systems.rend(); ++it) {
        DeviceObject* volume = nullptr;
        if (NT_SUCCESS((*it)(disk_device, *vpb, volume)) && volume != nullptr) {
            std::lock_guard lock(mutex_);
            vpb->device_object = volume;
            vpb->real_device = &disk_device;
            vpb->flags |= VPB_MOUNTED;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_UNRECOGNIZED_VOLUME;
}

// ---- requests

NTSTATUS IoManager::call_driver(DeviceObject& device, Irp& irp) {
    if (irp.current_ == 0) {
        irql_fault("request sent on with no stack location left");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    --irp.current_;
    IoStackLocation& location = irp.stack_[irp.current_];
    location.device_object = &device;
    const auto index = static_cast<std::size_t>(location.major_function);
    DispatchRoutine* routine = index < kMajorFunctionCount ? &device.driver().major_function[index] : nullptr;
    if (routine == nullptr || !*routine) {
        irp.complete(STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return (*routine)(device, irp);
}

NTSTATUS IoManager::send_and_wait(DeviceObject& device, Irp& irp) {
    assert_can_wait("synchronous request");
    Event done(kernel_.dispatcher(), EventType::Notification);
    irp.set_completion_callback([&done](Irp&) { done.set(); });
    const NTSTATUS returned = call_driver(device, irp);
    if (returned != STATUS_PENDING && !irp.completed()) {
        irql_fault("dispatch routine returned without completing or pending the request");
        return returned;
    }
    done.wait();
    return irp.io_status.status;
}

DeviceObject& IoManager::request_target(const FileObject& file) {
    DeviceObject* device = file.device_object;
    if (Vpb* vpb = device->vpb(); vpb != nullptr && (vpb->flags & VPB_MOUNTED) && vpb->device_object != nullptr) {
        device = vpb->device_object;
    }
    return top_of_stack(*device);
}

std::shared_ptr<Irp> IoManager::file_request(const std::shared_ptr<FileObject>& file, MajorFunction major,
                                             DeviceObject*& target) {
    target = &request_target(*file);
    auto irp = Irp::create(target->stack_size());
    irp->requestor_mode = ProcessorMode::Kernel;
    IoStackLocation& location = irp->next_location();
    location.major_function = major;
    location.file_object = file;
    return irp;
}

NTSTATUS IoManager::open_file(std::string_view name, const OpenOptions& options, std::shared_ptr<FileObject>& out) {
    out.reset();
    DeviceObject* device = nullptr;
    std::string remainder;
    if (NTSTATUS status = resolve(name, device, remainder); !NT_SUCCESS(status)) return status;
    if (device->vpb() != nullptr) {
        if (NTSTATUS status = mount_volume(*device); !NT_SUCCESS(status)) return status;
    }
    auto file = FileObject::create();
    file->file_name = remainder;
    file->device_object = device;
    if (options.create_options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) {
        file->flags |= FO_SYNCHRONOUS_IO;
    }
    if (options.create_options & FILE_DIRECTORY_FILE) file->flags |= FO_DIRECTORY_FILE;
    DeviceObject* target = nullptr;
    auto irp = file_request(file, MajorFunction::Create, target);
    irp->requestor_mode = options.mode;
    irp->caller = options.caller;
    IoStackLocation& location = irp->next_location();
    location.create.desired_access = options.desired_access;
    location.create.options = (std::uint32_t{options.disposition} << 24) | (options.create_options & 0x00FFFFFF);
    location.create.share_access = options.share_access;
    const NTSTATUS status = send_and_wait(*target, *irp);
    if (NT_SUCCESS(status)) out = std::move(file);
    return status;
}

NTSTATUS IoManager::close_file(const std::shared_ptr<FileObject>& file) {
    if (!file || file->device_object == nullptr) return STATUS_INVALID_HANDLE;
    DeviceObject* target = nullptr;
    auto cleanup = file_request(file, MajorFunction::Cleanup, target);
    send_and_wait(*target, *cleanup);
    auto close = file_request(file, MajorFunction::Close, target);
    return send_and_wait(*target, *close);
}

NTSTATUS IoManager::read_file(const std::shared_ptr<FileObject>& file, std::span<std::byte> buffer,
                              std::optional<std::int64_t> offset, std::uint64_t& transferred) {
    transferred = 0;
    if (!file || file->device_object == nullptr) return STATUS_INVALID_HANDLE;
    DeviceObject* target = nullptr;
    auto irp = file_request(file, MajorFunction::Read, target);
    IoStackLocation& location = irp->next_location();
    location.read_write.length = static_cast<std::uint32_t>(buffer.size());
    location.read_write.byte_offset = offset.value_or(file->current_byte_offset);
    const bool buffered = (target->flags & DO_BUFFERED_IO) != 0;
    if (buffered) {
        irp->storage.resize(buffer.size());
        irp->system_buffer = irp->storage;
    } else {
        irp->user_buffer = buffer;
    }
    const NTSTATUS status = send_and_wait(*target, *irp);
    transferred = std::min<std::uint64_t>(irp->io_status.information, buffer.size());
    if (buffered && transferred != 0) std::memcpy(buffer.data(), irp->storage.data(), transferred);
    return status;
}

NTSTATUS IoManager::write_file(const std::shared_ptr<FileObject>& file, std::span<const std::byte> buffer,
                               std::optional<std::int64_t> offset, std::uint64_t& transferred) {
    transferred = 0;
    if (!file || file->device_object == nullptr) return STATUS_INVALID_HANDLE;
    DeviceObject* target = nullptr;
    auto irp = file_request(file, MajorFunction::Write, target);
    IoStackLocation& location = irp->next_location();
    location.read_write.length = static_cast<std::uint32_t>(buffer.size());
    location.read_write.byte_offset = offset.value_or(file->current_byte_offset);
    // The request owns a copy: the driver may write into its buffer.
    irp->storage.assign(buffer.begin(), buffer.end());
    if (target->flags & DO_BUFFERED_IO) {
        irp->system_buffer = irp->storage;
    } else {
        irp->user_buffer = irp->storage;
    }
    const NTSTATUS status = send_and_wait(*target, *irp);
    transferred = std::min<std::uint64_t>(irp->io_status.information, buffer.size());
    return status;
}

NTSTATUS IoManager::device_control(const std::shared_ptr<FileObject>& file, std::uint32_t code,
                                   std::span<const std::byte> input, std::span<std::byte> output,
                                   std::uint64_t& transferred) {
    transferred = 0;
    if (!file || file->device_object == nullptr) return STATUS_INVALID_HANDLE;
    DeviceObject* target = nullptr;
    auto irp = file_request(file, MajorFunction::DeviceControl, target);
    IoStackLocation& location = irp->next_location();
    location.device_control.io_control_code = code;
    location.device_control.input_buffer_length = static_cast<std::uint32_t>(input.size());
    location.device_control.output_buffer_length = static_cast<std::uint32_t>(output.size());
    const std::uint32_t method = ctl_method(code);
    if (method == METHOD_BUFFERED) {
        irp->storage.assign(std::max(input.size(), output.size()), std::byte{0});
        std::copy(input.begin(), input.end(), irp->storage.begin());
        irp->system_buffer = irp->storage;
    } else if (method == METHOD_NEITHER) {
        irp->input_buffer = input;
        irp->user_buffer = output;
    } else {
        irp->storage.assign(input.begin(), input.end());
        irp->system_buffer = irp->storage;
        irp->input_buffer = input;
        irp->user_buffer = output;
    }
    const NTSTATUS status = send_and_wait(*target, *irp);
    transferred = std::min<std::uint64_t>(irp->io_status.information, output.size());
    if (method == METHOD_BUFFERED && transferred != 0) {
        std::memcpy(output.data(), irp->storage.data(), transferred);
    }
    return status;
}

// ---- shutdown

void IoManager::register_shutdown_notification(DeviceObject& device) {
    std::lock_guard lock(mutex_);
    if (std::find(shutdown_devices_.begin(), shutdown_devices_.end(), &device) == shutdown_devices_.end()) {
        shutdown_devices_.push_back(&device);
    }
}

void IoManager::unregister_shutdown_notification(DeviceObject& device) {
    std::lock_guard lock(mutex_);
    std::erase(shutdown_devices_, &device);
}

void IoManager::shutdown() {
    std::vector<DeviceObject*> devices;
    {
        std::lock_guard lock(mutex_);
        devices.assign(shutdown_devices_.rbegin(), shutdown_devices_.rend());
    }
    for (DeviceObject* device : devices) {
        auto irp = Irp::create(device->stack_size());
        irp->requestor_mode = ProcessorMode::Kernel;
        irp->next_location().major_function = MajorFunction::Shutdown;
        send_and_wait(*device, *irp);
    }
}

}  // namespace tarnwick::platform

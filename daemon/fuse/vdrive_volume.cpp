#include "daemon/fuse/vdrive_volume.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace tarnwick::frontend {

using namespace platform;

namespace {

constexpr std::string_view kFileSystemName = "TarnwickVdriveFs";

// The volume device's extension: which disk it mounted.
struct VolumeExtension {
    DeviceObject* disk = nullptr;
};

}  // namespace

std::optional<vdrive::DirEntry> find_entry(const vdrive::Fat12Reader& reader, std::string_view path) {
    if (auto found = reader.find(path)) return found;
    const std::size_t first = path.find_first_not_of("\\/");
    const std::size_t leaf = path.find_last_of("\\/");
    // Only names below a directory: the root's own files keep their extension.
    if (first == std::string_view::npos || leaf == std::string_view::npos || leaf < first) return std::nullopt;
    const std::size_t dot = path.find('.', leaf + 1);
    if (dot == std::string_view::npos || dot == leaf + 1) return std::nullopt;
    return reader.find(path.substr(0, dot));
}

VdriveVolume::VdriveVolume(Kernel& kernel, driver::Driver& drv, vdrive::VDrive& drive)
    : kernel_(kernel), drv_(drv), drive_(drive) {
    drive_.set_change_listener([this] { changed(); });
}

VdriveVolume::~VdriveVolume() {
    // The listener captures this, so the drive must let go of it before the volume's members are
    // destroyed.
    drive_.set_change_listener({});
    unload_file_system();
}

bool VdriveVolume::read_image(const std::function<void(const vdrive::Fat12Reader&)>& fn, std::uint64_t* generation) {
    // Readers look at a few directory entries: they read the image in place
    // rather than copy 64 KB after every open and close.
    bool read = false;
    const std::uint64_t read_at = drive_.read_volume([&](std::span<const std::uint8_t> image) {
        if (const auto reader = vdrive::Fat12Reader::open(image)) {
            fn(*reader);
            read = true;
        }
    });
    if (generation) *generation = read_at;
    return read;
}

void VdriveVolume::add_change_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void VdriveVolume::changed() {
    // Working on a copy lets a listener call add_change_listener without deadlocking on mutex_;
    // one added during this round is first called at the next change.
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = listeners_;
    }
    for (auto& l : listeners) l();
}

NTSTATUS VdriveVolume::load_file_system() {
    auto entry = [this](DriverObject& d, std::string_view) {
        for (auto& routine : d.major_function)
            routine = [this](DeviceObject& device, Irp& irp) { return dispatch(device, irp); };
        kernel_.io().register_file_system(
            [this](DeviceObject& disk, Vpb& vpb, DeviceObject*& volume) { return mount(disk, vpb, volume); });
        return STATUS_SUCCESS;
    };
    return kernel_.io().load_driver(std::string(kFileSystemName), "", entry, fs_driver_);
}

void VdriveVolume::unload_file_system() {
    // Makes a repeated call harmless: the host unloads while stopping, and the destructor calls
    // this again.
    if (fs_driver_ == nullptr) return;
    // A mount routine stays registered with the I/O manager; it recognises
    // nothing once the driver object is gone.
    if (volume_ != nullptr) {
        kernel_.io().delete_device(*volume_);
        volume_ = nullptr;
    }
    DriverObject* d = fs_driver_;
    // Cleared before the unload, so mount already declines every disk while the driver goes away.
    fs_driver_ = nullptr;
    kernel_.io().unload_driver(*d);
}

NTSTATUS VdriveVolume::mount(DeviceObject& disk, Vpb& vpb, DeviceObject*& volume) {
    if (fs_driver_ == nullptr || &disk != drv_.disk_device()) return STATUS_UNRECOGNIZED_VOLUME;
    if (!read_image([](const vdrive::Fat12Reader&) {})) return STATUS_UNRECOGNIZED_VOLUME;
    DeviceObject* device = nullptr;
    const NTSTATUS status =
        kernel_.io().create_device<VolumeExtension>(*fs_driver_, "", FILE_DEVICE_DISK_FILE_SYSTEM, 0, false, device);
    if (!NT_SUCCESS(status)) return status;
    device->extension<VolumeExtension>().disk = &disk;
    device->flags = (device->flags | DO_DIRECT_IO) & ~DO_DEVICE_INITIALIZING;
    vpb.serial_number = vdrive::kVolumeSerialNumber;
    vpb.volume_label = vdrive::kVolumeLabel;
    volume_ = device;
    volume = device;
    return STATUS_SUCCESS;
}

NTSTATUS VdriveVolume::dispatch(DeviceObject& device, Irp& irp) {
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    std::uint64_t information = 0;
    if (&device != volume_) {
        irp.complete(status);
        return status;
    }
    IoStackLocation& location = irp.current_location();
    switch (location.major_function) {
        // fs_create and fs_read complete the request themselves, so these cases return directly;
        // falling through to the completion below would complete it twice.
        case MajorFunction::Create: return fs_create(irp);
        case MajorFunction::Read: return fs_read(irp);
        case MajorFunction::Write:
        case MajorFunction::SetInformation:
            // The image changes only through the driver's own entries.
            status = STATUS_ACCESS_DENIED;
            break;
        case MajorFunction::Close:
            if (location.file_object) {
                std::lock_guard lock(mutex_);
                // The entry goes at close, not at cleanup, because NT may still send reads on a
                // file object between the two. Erasing an id that a failed create never stored
                // does nothing.
                opens_.erase(location.file_object->id());
            }
            status = STATUS_SUCCESS;
            break;
        case MajorFunction::Cleanup:
        case MajorFunction::FlushBuffers:
        case MajorFunction::Shutdown: status = STATUS_SUCCESS; break;
        default: break;
    }
    irp.complete(status, information);
    return status;
}

NTSTATUS VdriveVolume::fs_create(Irp& irp) {
    IoStackLocation& location = irp.current_location();
    const auto& file = location.file_object;
    if (!file) {
        irp.complete(STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    const std::uint8_t disposition = location.create.disposition();
    const bool want_directory = (location.create.create_options() & FILE_DIRECTORY_FILE) != 0;
    const bool want_file = (location.create.create_options() & FILE_NON_DIRECTORY_FILE) != 0;
    const std::string path = file->file_name;
    const bool root = std::all_of(path.begin(), path.end(), [](char c) { return c == '\\' || c == '/'; });

    OpenEntry open;
    NTSTATUS status = STATUS_SUCCESS;
    if (root) {
        open.directory = true;
    } else {
        std::optional<vdrive::DirEntry> found;
        if (!read_image([&](const vdrive::Fat12Reader& r) { found = find_entry(r, path); })) {
            status = STATUS_DEVICE_NOT_READY;
        } else if (!found) {
            // A name that is not on the drive could only be made by writing
            // the image, which nobody but the driver does.
            status = (disposition == FILE_OPEN || disposition == FILE_OVERWRITE) ? STATUS_OBJECT_NAME_NOT_FOUND
                                                                                 : STATUS_ACCESS_DENIED;
        } else {
            open.directory = found->is_directory();
            open.entry = *found;
        }
    }
    if (NT_SUCCESS(status)) {
        if (disposition == FILE_SUPERSEDE || disposition == FILE_CREATE || disposition == FILE_OVERWRITE ||
            disposition == FILE_OVERWRITE_IF)
            status = STATUS_ACCESS_DENIED;
        else if (open.directory && want_file)
            status = STATUS_FILE_IS_A_DIRECTORY;
        else if (!open.directory && want_directory)
            status = STATUS_NOT_A_DIRECTORY;
    }
    if (NT_SUCCESS(status)) {
        std::lock_guard lock(mutex_);
        opens_[file->id()] = open;
    }
    irp.complete(status, NT_SUCCESS(status) ? 1 /* FILE_OPENED */ : 0);
    return status;
}

NTSTATUS VdriveVolume::fs_read(Irp& irp) {
    IoStackLocation& location = irp.current_location();
    std::optional<OpenEntry> open;
    if (location.file_object) {
        std::lock_guard lock(mutex_);
        if (auto it = opens_.find(location.file_object->id()); it != opens_.end()) open = it->second;
    }
    NTSTATUS status = STATUS_SUCCESS;
    std::uint64_t information = 0;
    std::span<std::byte> buffer = irp.user_buffer.empty() ? irp.system_buffer : irp.user_buffer;
    const std::uint32_t length =
        std::min<std::uint32_t>(location.read_write.length, static_cast<std::uint32_t>(buffer.size()));
    std::int64_t offset = location.read_write.byte_offset;
    const bool synchronous = location.file_object && (location.file_object->flags & FO_SYNCHRONOUS_IO);
    if (synchronous) offset = location.file_object->current_byte_offset;
    if (!open) {
        status = STATUS_INVALID_HANDLE;
    } else if (open->directory) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (offset < 0) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        read_image([&](const vdrive::Fat12Reader& r) {
            const std::vector<std::uint8_t> bytes = r.read_file(open->entry);
            if (static_cast<std::uint64_t>(offset) >= bytes.size()) return;  // end of file: 0 bytes
            information = std::min<std::uint64_t>(length, bytes.size() - static_cast<std::size_t>(offset));
            std::memcpy(buffer.data(), bytes.data() + offset, information);
        });
        if (synchronous && NT_SUCCESS(status))
            location.file_object->current_byte_offset += static_cast<std::int64_t>(information);
    }
    irp.complete(status, information);
    return status;
}

}  // namespace tarnwick::frontend

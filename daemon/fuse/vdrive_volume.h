#pragma once
// The V drive as the driver and the front ends see it: the FAT12 image
// (vdrive::VDrive, handed to the driver's routines that make and remove
// entries and serve the disk device), and the file system that mounts the
// driver's disk device and sits below the driver's filter.
//
// The file system plays the part a FAT driver plays on the original system,
// reduced to what the drive needs: creates find the name in the image (a
// resource's entry was written by the driver's open just before the create
// passes down), reads return plain files' bytes from the image, and nothing
// changes the image through it - creating, truncating or writing ordinary
// files is refused.
//
// Every change of the image is fanned out to listeners (vdrive.img, the
// mount's cache invalidation).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/load/driver.h"
#include "driver/vdrive/fat12_reader.h"
#include "driver/vdrive/vdrive.h"
#include "platform/device.h"
#include "platform/kernel.h"

namespace tarnwick::frontend {

// The entry a path names.  Below a service directory a name that carries an
// extension ("...f(H4CR80).txt", so that editors take the data as text)
// finds the entry its open made: the driver keeps a resource name up to its
// first ".", and names the entry after that.
std::optional<vdrive::DirEntry> find_entry(const vdrive::Fat12Reader& reader, std::string_view path);

class VdriveVolume {
public:
    // drive: the image the driver's routines write (the volume listens to
    // its changes).
    VdriveVolume(platform::Kernel& kernel, driver::Driver& drv, vdrive::VDrive& drive);
    ~VdriveVolume();
    VdriveVolume(const VdriveVolume&) = delete;
    VdriveVolume& operator=(const VdriveVolume&) = delete;

    // Loads the file system driver and registers its mount routine; call
    // before the driver's reinitialisation rounds (the filter attaches above
    // the volume it mounts).
    platform::NTSTATUS load_file_system();
    // Unloads it again (after the driver has unloaded).
    void unload_file_system();

    vdrive::VDrive& drive() { return drive_; }
    platform::DeviceObject* disk_device() { return drv_.disk_device(); }

    // fn(reader) on the current image (under the drive's lock: fn only
    // reads); `generation`, when given, gets the image's generation.  False
    // when the image is not a FAT12 volume.
    bool read_image(const std::function<void(const vdrive::Fat12Reader&)>& fn, std::uint64_t* generation = nullptr);

    // Called after every change of the image, on the changing thread.
    void add_change_listener(std::function<void()> listener);

private:
    platform::NTSTATUS mount(platform::DeviceObject& disk, platform::Vpb& vpb, platform::DeviceObject*& volume);
    platform::NTSTATUS dispatch(platform::DeviceObject& device, platform::Irp& irp);
    platform::NTSTATUS fs_create(platform::Irp& irp);
    platform::NTSTATUS fs_read(platform::Irp& irp);
    void changed();

    platform::Kernel& kernel_;
    driver::Driver& drv_;
    vdrive::VDrive& drive_;
    platform::DriverObject* fs_driver_ = nullptr;
    platform::DeviceObject* volume_ = nullptr;

    std::mutex mutex_;
    // What each open file object of the volume names (its directory entry;
    // nullopt for a directory).
    struct OpenEntry {
        bool directory = false;
        vdrive::DirEntry entry;
    };
    std::map<std::uint64_t, OpenEntry> opens_;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace tarnwick::frontend

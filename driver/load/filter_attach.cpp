// The filter above the V drive's file system: a reinitialisation routine
// that waits for the volume to be mounted and then attaches to it.

#include "driver/load/driver.h"
#include "platform/text.h"

namespace tarnwick::driver {

using namespace platform;

void Driver::attach_filter(DriverObject& driver, std::uint32_t count) {
    attach_calls_ = count;
    auto again = [this, &driver] {
        driver.register_reinitialization([this](DriverObject& d, void*, std::uint32_t n) { attach_filter(d, n); });
    };
    if (count > kMaxAttachTries) {
        TW_REPORT(reporter_, kReportToEventLog, "Too many failed attach tries");
        attach_given_up_ = true;
        return;
    }
    if (disk_ == nullptr || main_ == nullptr) {
        attach_given_up_ = true;
        return;
    }
    IoManager& io = kernel_.io();

    // Opening the root directory makes the file system mount the volume.
    const std::string root = disk_->name() + "\\";
    IoManager::OpenOptions options;
    options.disposition = FILE_OPEN;
    options.create_options = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
    options.mode = ProcessorMode::Kernel;
    std::shared_ptr<FileObject> file;
    const NTSTATUS opened = io.open_file(root, options, file);
    // No file system has recognised the volume yet: the same as a volume
    // that is not mounted yet, so try again in the next round.
    if (opened == STATUS_UNRECOGNIZED_VOLUME) {
        again();
        return;
    }
    if (!NT_SUCCESS(opened)) {
        const std::u16string wide_root = utf8_to_utf16(root);
        TW_REPORT(reporter_, kReportToEventLog, "Open of %wZ failed, sts: %lx", CountedWideString{wide_root}, opened);
        attach_given_up_ = true;
        return;
    }
    io.close_file(file);

    Vpb* vpb = disk_->vpb();
    if (vpb == nullptr || (vpb->flags & VPB_MOUNTED) == 0 || vpb->device_object == nullptr) {
        again();
        return;
    }
    DeviceObject* volume = vpb->device_object;

    DeviceObject* filter = nullptr;
    if (!NT_SUCCESS(io.create_device<FilterExtension>(driver, std::string(kFilterDeviceName), FILE_DEVICE_FILE_SYSTEM,
                                                      0, false, filter))) {
        again();
        return;
    }
    filter->flags = (volume->flags | DO_DIRECT_IO) & ~DO_DEVICE_INITIALIZING;
    DeviceObject* below = io.attach_device_to_stack(*filter, *volume);
    if (below == nullptr) {
        io.delete_device(*filter);
        again();
        return;
    }
    filter->extension<FilterExtension>().lower = below;
    filter_ = filter;
    io.register_shutdown_notification(*main_);
    shutdown_registered_ = true;
}

}  // namespace tarnwick::driver

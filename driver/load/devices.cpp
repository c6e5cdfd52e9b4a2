// Creation and deletion of the driver's devices and links.

#include "driver/load/driver.h"

namespace tarnwick::driver {

using namespace platform;

namespace {

// The drive letter of the V drive: one letter, upper-cased; anything else in
// the registry value falls back to V (the value becomes part of a link name).
char drive_letter(std::string_view value) {
    if (value.size() == 1) {
        const char c = ascii_upper(value[0]);
        if (c >= 'A' && c <= 'Z') return c;
    }
    return 'V';
}

}  // namespace

NTSTATUS Driver::create_default_vdrive(DriverObject& driver) {
    IoManager& io = kernel_.io();
    NTSTATUS status = io.create_device(driver, std::string(kDiskDeviceName), FILE_DEVICE_DISK, 0, false, disk_);
    if (!NT_SUCCESS(status)) {
        disk_ = nullptr;
        return status;
    }
    disk_->flags &= ~DO_DEVICE_INITIALIZING;
    drive_link_ = std::string("\\DosDevices\\") + drive_letter(parameters_.DriveLetter) + ":";
    status = io.create_symbolic_link(drive_link_, std::string(kDiskDeviceName));
    if (!NT_SUCCESS(status)) {
        drive_link_.clear();
        io.delete_device(*disk_);
        disk_ = nullptr;
    }
    return status;
}

void Driver::remove_default_vdrive() {
    IoManager& io = kernel_.io();
    if (!drive_link_.empty()) {
        io.delete_symbolic_link(drive_link_);
        drive_link_.clear();
    }
    if (disk_) {
        io.delete_device(*disk_);
        disk_ = nullptr;
    }
}

NTSTATUS Driver::create_devices(DriverObject& driver) {
    IoManager& io = kernel_.io();

    // 1. The V drive.
    NTSTATUS status = vdrive_.create ? vdrive_.create(*this, driver) : create_default_vdrive(driver);
    if (!NT_SUCCESS(status)) {
        TW_REPORT(reporter_, kReportToEventLog, "Error %lx CorvdiskInit", status);
        return status;
    }

    // 2. The main device (buffered I/O, not exclusive).
    status = io.create_device<MainExtension>(driver, std::string(kMainDeviceName), kMainDeviceType, 0, false, main_);
    if (!NT_SUCCESS(status)) {
        main_ = nullptr;
        TW_REPORT(reporter_, kReportToEventLog, "IoCreateDevice failed");
        delete_devices();
        return status;
    }
    main_->flags |= DO_BUFFERED_IO;
    main_->flags &= ~DO_DEVICE_INITIALIZING;

    // 3. Its link.
    status = io.create_symbolic_link(std::string(kMainDeviceLink), std::string(kMainDeviceName));
    if (!NT_SUCCESS(status)) {
        TW_REPORT(reporter_, kReportToEventLog, "IoCreateSymbolicLink failed");
        delete_devices();
        return status;
    }
    main_link_ = true;

    // 4. A bus-master DMA adapter.
    hal::DeviceDescription description;
    description.master = true;
    description.maximum_length = kDmaMaximumLength;
    std::uint32_t map_registers = 0;
    adapter_ = hal_.get_adapter(description, map_registers);
    if (!adapter_) {
        TW_REPORT(reporter_, kReportToEventLog, "Couldn't allocate an adapter object");
        delete_devices();
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    // 5. The slave RAM free-range table; entry 0 is the whole slave RAM.
    slave_ranges_.assign(kSlaveRangeEntries, SlaveRange{});
    if (slave_ram_) slave_ranges_[0] = SlaveRange{slave_ram_->start, slave_ram_->length, false};
    return STATUS_SUCCESS;
}

void Driver::delete_devices() {
    // The main device and its link, then the filter, then the V drive.
    IoManager& io = kernel_.io();
    slave_ranges_.clear();
    adapter_.reset();
    if (main_ && shutdown_registered_) io.unregister_shutdown_notification(*main_);
    shutdown_registered_ = false;
    if (main_link_) {
        io.delete_symbolic_link(kMainDeviceLink);
        main_link_ = false;
    }
    if (main_) {
        io.delete_device(*main_);
        main_ = nullptr;
    }
    if (filter_) {
        if (DeviceObject* lower = filter_->lower_device()) io.detach_device(*lower);
        io.delete_device(*filter_);
        filter_ = nullptr;
    }
    if (vdrive_.remove)
        vdrive_.remove(*this);
    else
        remove_default_vdrive();
}

}  // namespace tarnwick::driver

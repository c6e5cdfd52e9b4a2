#include "assistant/core/ram_disk.h"

#include <cerrno>

#include "assistant/core/service_device.h"

namespace tarnwick::assistant {

std::unique_ptr<ServiceDevice> AbsentRamDisk::open_service_device() { return nullptr; }

int AbsentRamDisk::find_new_devices() { return ENODEV; }

int AbsentRamDisk::format_drive(char) { return ENODEV; }

bool notify_ram_disk(RamDiskDriver& driver, Reporter& reporter) {
    const int error = driver.find_new_devices();
    if (error == 0) return true;
    reporter.report(kIconStop, "Couldn't notify the Device Driver.  Reason %d %s", error,
                    system_error_text(error).c_str());
    return false;
}

}  // namespace tarnwick::assistant

#pragma once
// What the assistant relies on from the RAM-disk driver, which is not part
// of this system: its service, the service channel it shares with the bus
// driver, the call that makes it reread its drive descriptions, and the call
// that lays a file system on a drive.  No implementation exists on Linux:
// AbsentRamDisk is the driver that is not there, and every RAM-drive
// operation then takes its failure path.

#include <memory>
#include <optional>
#include <string>

#include "assistant/core/reporter.h"
#include "assistant/core/service_manager.h"

namespace tarnwick::assistant {

class ServiceDevice;

// The registry key the drive descriptions go under.
inline constexpr const char* kRamDiskParametersKey =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Corvdisk\\Parameters";
// The name the installer and the remover report it by.
inline constexpr const char* kRamDiskServiceName = "Corvdisk";

class RamDiskDriver {
public:
    virtual ~RamDiskDriver() = default;
    // The service the installer creates and starts for the driver; nullopt
    // when there is no driver to run.
    virtual std::optional<UnitSpec> service() const = 0;
    // Its service channel, where the service host keeps half of its
    // requests; null when the driver's device cannot be opened.
    virtual std::unique_ptr<ServiceDevice> open_service_device() = 0;
    // Rereads the drive descriptions: 0 or an errno value.
    virtual int find_new_devices() = 0;
    // Lays an empty file system on the drive: 0 or an errno value.
    virtual int format_drive(char letter) = 0;
};

class AbsentRamDisk : public RamDiskDriver {
public:
    std::optional<UnitSpec> service() const override { return std::nullopt; }
    std::unique_ptr<ServiceDevice> open_service_device() override;
    int find_new_devices() override;
    int format_drive(char letter) override;
};

// The notification after the drive descriptions changed; reports its
// failure.  True when the driver took it.
bool notify_ram_disk(RamDiskDriver& driver, Reporter& reporter);

}  // namespace tarnwick::assistant

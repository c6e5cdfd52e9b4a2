// The registry's hardware resource map (\Registry\Machine\Hardware\ResourceMap):
// every claimed hardware resource is a REG_RESOURCE_LIST value somewhere
// below it.  The machine's own resources are published here at start:
//
//   System Resources\Physical Memory        ".Translated"   RAM ranges
//   Hardware Abstraction Layer\Machine      "<device>.Translated"
//                                           fixed ranges and ports of the
//                                           machine's own devices
//   Hardware Abstraction Layer\PCI          "Bus b Device d Function f.Translated"
//                                           BARs a PCI function decodes as
//                                           firmware set it up, until a driver
//                                           is assigned the slot
//   <driver class>\<driver>                 "\Driver\<driver>.Raw" and
//                                           "\Driver\<driver>.Translated"
//                                           a driver's claims
//
// Memory descriptors carry interface type Internal (0) and bus 0 for RAM and
// fixed ranges, PCIBus (5) and the bus number for PCI functions, so a scan
// that takes memory descriptors of interface types 0..14 with a bus number
// other than -1 sees every one of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hal/machine.h"
#include "platform/hal/resource_list.h"
#include "platform/registry.h"
#include "platform/status.h"

namespace tarnwick::hal {

inline constexpr std::string_view kResourceMapKey = "\\Registry\\Machine\\Hardware\\ResourceMap";
inline constexpr std::string_view kPhysicalMemoryKey = "System Resources\\Physical Memory";
inline constexpr std::string_view kMachineDevicesKey = "Hardware Abstraction Layer\\Machine";
inline constexpr std::string_view kPciFirmwareKey = "Hardware Abstraction Layer\\PCI";

class ResourceMap {
public:
    explicit ResourceMap(platform::Registry& registry) : registry_(registry) {}

    platform::Registry& registry() { return registry_; }

    // Rebuilds the map for a start of the machine (the hardware hive does not
    // outlive a boot): removes everything below the map, then publishes RAM,
    // the machine's device claims and the PCI functions' firmware BARs.
    platform::NTSTATUS publish_machine(Machine& machine);

    // Writes (replaces) one value below the map; key is relative to it.
    platform::NTSTATUS report(std::string_view key, std::string_view value, const ResourceList& list);
    platform::NTSTATUS remove(std::string_view key, std::string_view value);

    // A driver's claim: both values of ResourceMap\<driver_class>\<driver>.
    platform::NTSTATUS report_driver(std::string_view driver_class, std::string_view driver, const ResourceList& list);
    platform::NTSTATUS remove_driver(std::string_view driver_class, std::string_view driver);
    static std::string driver_key(std::string_view driver_class, std::string_view driver);
    static std::string driver_value(std::string_view driver, bool translated);

    static std::string pci_value_name(PciLocation at);

    struct Entry {
        std::string key;  // relative to the map
        std::string value;
        ResourceList list;
    };
    // Every well-formed REG_RESOURCE_LIST value below the map, depth first.
    std::vector<Entry> entries() const;

private:
    platform::Registry& registry_;
};

}  // namespace tarnwick::hal

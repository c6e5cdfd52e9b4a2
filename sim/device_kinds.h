// Device kinds a machine description can name, each with the factory that
// reads its settings and puts the device into the machine.  Later models
// (bridge chips, VME boards) add their kinds to a copy of the standard set:
//
//   DeviceKinds kinds = standard_device_kinds();
//   kinds.add("universe2", [](Machine& m, SectionReader& s) { ... });
//   auto machine = Machine::build(description, kinds);
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/description.h"

namespace tarnwick::sim {

class Machine;

// Reads the section's settings (the `kind` key is already read) and adds the
// device.  Throws DescriptionError through the reader for bad settings.
using DeviceFactory = std::function<void(Machine& machine, SectionReader& settings)>;

class DeviceKinds {
public:
    // Adds or replaces a kind.
    void add(std::string kind, DeviceFactory factory);
    const DeviceFactory* find(std::string_view kind) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, DeviceFactory, std::less<>> kinds_;
};

// host-bridge, pci-device, pci-bridge, memory, rom, reserved, reserved-ports,
// port-registers (docs/machine.md describes their settings).
DeviceKinds standard_device_kinds();

// Helpers for factories: the PCI place (bus, slot, function keys) and an
// interrupt line override (irq key).
struct PciPlace {
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;
};
PciPlace read_pci_place(SectionReader& settings);

}  // namespace tarnwick::sim

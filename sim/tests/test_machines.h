// Small machines for the tests, built from description text.
#pragma once

#include <memory>
#include <string>

#include "sim/device_kinds.h"
#include "sim/machine.h"

namespace tarnwick::sim::testing {

inline std::unique_ptr<Machine> machine_from(const std::string& text) {
    return Machine::build(parse_description(text, "test"), standard_device_kinds());
}

// A PC with a storage-backed PCI device (memory, 64-bit and I/O BARs) on
// bus 0 and a second one behind a bridge on bus 1.
inline const char* kTwoBusMachine = R"(
[machine]
ram = 64M
pci_memory = 0xE0000000-0xEFFFFFFF
pci_io = 0x1000-0x1FFF

[device host]
kind = host-bridge

[device nic]
kind = pci-device
slot = 3
vendor = 0x1234
device = 0x5678
revision = 2
class = 0x020000
pin = 1
bar0 = mem32:4K
bar1 = io:32
bar2 = mem64:1M:prefetch

[device bridge]
kind = pci-bridge
slot = 8
secondary = 1

[device behind]
kind = pci-device
bus = 1
slot = 2
vendor = 0x10E3
device = 0x0000
bar0 = mem32:64K
)";

}  // namespace tarnwick::sim::testing

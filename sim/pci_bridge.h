// A PCI-to-PCI bridge: a type 1 header whose bus numbers and windows decide
// which configuration cycles and which memory and I/O ranges it forwards to
// its secondary bus.
#pragma once

#include "sim/pci_header.h"

namespace tarnwick::sim {

class PciBridge : public PciHeader {
public:
    explicit PciBridge(const PciIdentity& id);

    std::vector<PciDecode> decodes() override { return {}; }
    const BridgeWindows* bridge_windows() override;

private:
    BridgeWindows windows_;
};

}  // namespace tarnwick::sim

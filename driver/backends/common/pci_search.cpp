#include "driver/backends/common/pci_search.h"

#include "platform/hal/hal.h"

namespace tarnwick::backends {

std::optional<PciSlot> find_pci_device(const PciConfigRead32& read, std::uint16_t vendor,
                                       std::uint16_t device, const PciSearchLimits& limits) {
    if (vendor == 0xFFFF || !read) return std::nullopt;
    const std::uint32_t wanted = vendor | (static_cast<std::uint32_t>(device) << 16);
    for (std::uint32_t bus = limits.first_bus; bus <= limits.last_bus; ++bus)
        for (std::uint32_t dev = limits.first_device; dev <= limits.last_device && dev < 32; ++dev)
            for (std::uint32_t fn = 0; fn <= limits.last_function && fn < 8; ++fn) {
                const PciSlot slot{bus, dev, fn};
                const auto id = read(slot, 0);
                if (id && *id == wanted) return slot;
            }
    return std::nullopt;
}

std::optional<PciSlot> find_pci_device(hal::Hal& hal, std::uint16_t vendor, std::uint16_t device,
                                       const PciSearchLimits& limits) {
    const PciConfigRead32 read = [&hal](PciSlot s, unsigned offset) {
        return hal.read_pci_config32(s.bus, hal::PciSlotNumber{s.device, s.function}, offset);
    };
    return find_pci_device(read, vendor, device, limits);
}

}  // namespace tarnwick::backends

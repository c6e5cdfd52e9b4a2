#include "driver/backends/common/pci_search.h"

#include "platform/hal/hal.h"

namespace tarnwick::backends {

namespace {

// The first function in bus-major order whose identification word, masked,
// is `wanted`.
std::optional<PciSlot> search(const PciConfigRead32& read, std::uint32_t wanted, std::uint32_t mask,
                              const PciSearchLimits& limits) {
    // An empty reader would throw when called, so it counts as nothing found.
    if ((wanted & 0xFFFF) == 0xFFFF || !read) return std::nullopt;
    for (std::uint32_t bus = limits.first_bus; bus <= limits.last_bus; ++bus)
        for (std::uint32_t dev = limits.first_device; dev <= limits.last_device && dev < 32; ++dev)
            for (std::uint32_t fn = 0; fn <= limits.last_function && fn < 8; ++fn) {
                const PciSlot slot{bus, dev, fn};
                const auto id = read(slot, 0);
                // A function with no answer is skipped and the walk goes on, so a missing function
                // 0 does not hide functions 1 to 7.
                if (id && (*id & mask) == wanted) return slot;
            }
    return std::nullopt;
}

PciConfigRead32 hal_reader(hal::Hal& hal) {
    // Holds the HAL by reference, so the reader must not outlive it.
    return [&hal](PciSlot s, unsigned offset) {
        return hal.read_pci_config32(s.bus, hal::PciSlotNumber{s.device, s.function}, offset);
    };
}

}  // namespace

std::optional<PciSlot> find_pci_device(const PciConfigRead32& read, std::uint16_t vendor, std::uint16_t device,
                                       const PciSearchLimits& limits) {
    return search(read, vendor | (static_cast<std::uint32_t>(device) << 16), 0xFFFFFFFFu, limits);
}

std::optional<PciSlot> find_pci_vendor(const PciConfigRead32& read, std::uint16_t vendor,
                                       const PciSearchLimits& limits) {
    return search(read, vendor, 0x0000FFFFu, limits);
}

std::optional<PciSlot> find_pci_device(hal::Hal& hal, std::uint16_t vendor, std::uint16_t device,
                                       const PciSearchLimits& limits) {
    return find_pci_device(hal_reader(hal), vendor, device, limits);
}

std::optional<PciSlot> find_pci_vendor(hal::Hal& hal, std::uint16_t vendor, const PciSearchLimits& limits) {
    return find_pci_vendor(hal_reader(hal), vendor, limits);
}

}  // namespace tarnwick::backends

#pragma once
// Finding a bridge on the PCI bus by its vendor and device numbers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tarnwick::hal {
class Hal;
}

namespace tarnwick::backends {

struct PciSlot {
    std::uint32_t bus = 0;
    std::uint32_t device = 0;
    std::uint32_t function = 0;
    bool operator==(const PciSlot&) const = default;
};

// Reads the 32-bit configuration word at `offset` of a function; none when
// the bus does not exist or no function answers there.
using PciConfigRead32 = std::function<std::optional<std::uint32_t>(PciSlot, unsigned offset)>;

// Where the search looks.  The bridges' searches cover buses 0..2 and
// device numbers 1..20 of function 0; every back-end's "not found" message
// states these limits, so they stay together with the text.
struct PciSearchLimits {
    std::uint32_t first_bus = 0;
    std::uint32_t last_bus = 2;
    std::uint32_t first_device = 1;
    std::uint32_t last_device = 20;
    std::uint32_t last_function = 0;
};
inline constexpr PciSearchLimits kBridgeSearch{};
// Every device and function of buses 0..2 (board companion chips).
inline constexpr PciSearchLimits kWholeBusSearch{0, 2, 0, 31, 7};
inline constexpr std::string_view kBridgeSearchLimitsText = "searched PCI bus 0..2, slots 1..20.";

// The first function in bus-major order whose identification word (vendor in
// bits 15..0, device in bits 31..16) matches.  Vendor FFFFh is what empty
// slots read, never a match.
std::optional<PciSlot> find_pci_device(const PciConfigRead32& read, std::uint16_t vendor, std::uint16_t device,
                                       const PciSearchLimits& limits = kBridgeSearch);

// The first function of a vendor, whatever its device number.
std::optional<PciSlot> find_pci_vendor(const PciConfigRead32& read, std::uint16_t vendor,
                                       const PciSearchLimits& limits = kWholeBusSearch);

// The same searches through the HAL's configuration space access.
std::optional<PciSlot> find_pci_device(hal::Hal& hal, std::uint16_t vendor, std::uint16_t device,
                                       const PciSearchLimits& limits = kBridgeSearch);
std::optional<PciSlot> find_pci_vendor(hal::Hal& hal, std::uint16_t vendor,
                                       const PciSearchLimits& limits = kWholeBusSearch);

}  // namespace tarnwick::backends

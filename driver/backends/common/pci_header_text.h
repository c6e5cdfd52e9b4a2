#pragma once
// The two texts of the model information record that describe a bridge's
// PCI function: its command and status abilities, and its class, revision,
// latency timer and grant.

#include <cstdint>
#include <string>

namespace tarnwick::backends {

struct PciAbilities {
    std::uint32_t fast_back_to_back_capable = 0;  // status
    std::uint32_t fast_back_to_back = 0;          // the rest: command bits
    std::uint32_t serr_enable = 0;
    std::uint32_t wait_cycles = 0;
    std::uint32_t parity_response = 0;
    std::uint32_t vga_snoop = 0;
    std::uint32_t write_invalidate = 0;
    std::uint32_t special_cycles = 0;
    std::uint32_t bus_master = 0;
    std::uint32_t memory_space = 0;
    std::uint32_t io_space = 0;
};
std::string pci_abilities_text(const PciAbilities& a);

struct PciClass {
    std::uint32_t base = 0;
    std::uint32_t sub = 0;
    std::uint32_t programming_interface = 0;
    std::uint32_t revision = 0;
    std::uint32_t latency_timer = 0;
    std::uint32_t min_grant = 0;  // in 250 ns units, as the header holds it
};
std::string pci_class_text(const PciClass& c);

}  // namespace tarnwick::backends

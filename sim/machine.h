// The simulated machine: RAM, the physical address map, the port space with
// configuration mechanism #1, PCI buses and interrupt lines, and the devices
// a machine description put in it.  It is the hal::Machine the HAL runs on.
//
// A chip model plugs in by deriving from PciDevice (identity, BARs, and
// bar_read/bar_write for its registers), being added with add_pci_function()
// (which wires its interrupt pin to a line), and calling set_interrupt() to
// raise or drop its pin.  Fixed-address devices register MMIO or port ranges
// through add_memory_range()/add_port_range() and claim() what they decode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hal/machine.h"
#include "sim/address_map.h"
#include "sim/description.h"
#include "sim/device.h"
#include "sim/interrupt_lines.h"
#include "sim/pci_header.h"
#include "sim/pci_topology.h"
#include "sim/port_space.h"
#include "sim/ram.h"

namespace tarnwick::sim {

class DeviceKinds;

struct MachineConfig {
    std::string name = "machine";
    std::string cpu_model = "GENERIC";
    uint64_t ram_size = 256ull << 20;
    // RAM below this is the operating system's (DMA common buffers come from
    // it); RAM above it is left free (slave RAM).  0: all of it.
    uint64_t os_memory = 0;
    hal::PciWindows pci_windows{hal::AddressRange{0xE0000000ull, 0x1EC00000ull}, hal::AddressRange{0x1000, 0xF000}};
    unsigned interrupt_lines = 24;
    // PCI interrupt routing: pin INTx of device d reaches line
    // pci_irqs[(d + x - 1) % 4] unless the device names its line.
    std::vector<unsigned> pci_irqs{11, 10, 9, 5};
};

class Machine final : public hal::Machine {
public:
    explicit Machine(const MachineConfig& config);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Builds a machine from a description with the given device kinds, runs
    // its firmware (BAR assignment, bridge set-up).  Throws DescriptionError.
    static std::unique_ptr<Machine> build(const MachineDescription& description, const DeviceKinds& kinds);
    // The built-in machine (a PC with RAM and a host bridge, no VME bridge).
    static std::unique_ptr<Machine> build_default();
    static std::string_view default_description();

    const MachineConfig& config() const { return config_; }
    Ram& ram() { return ram_; }
    AddressMap& address_map() { return memory_; }
    PortBus& port_bus() { return ports_; }
    PciTopology& topology() { return topology_; }
    InterruptLineSet& lines() { return lines_; }

    // Takes ownership of a device; returns it.
    template <class T>
    T& add_device(std::string name, std::unique_ptr<T> device) {
        T& ref = *device;
        devices_.push_back(Owned{std::move(name), std::move(device)});
        return ref;
    }
    Device* find_device(std::string_view name) const;
    // Every device with its name, in the order they were added.
    template <class F>
    void for_each_device(F&& fn) const {
        for (const auto& d : devices_) fn(d.name, *d.device);
    }

    // Fixed decoders of the machine's own devices.
    void add_memory_range(hal::AddressRange range, MmioTarget& target, uint64_t target_offset = 0);
    void add_port_range(hal::AddressRange range, MmioTarget& target, uint64_t target_offset = 0);
    // Publishes a device's resources in the resource map (and keeps them out
    // of address assignment).
    void claim(std::string owner, hal::ResourceList resources);

    // Attaches a PCI function.  segment: 0 or the secondary bus of a bridge
    // added before.  irq: the line its pin reaches (default by pci_irqs).
    void add_pci_function(std::string name, uint32_t segment, uint32_t device, uint32_t function, PciHeader& fn,
                          std::optional<unsigned> irq = std::nullopt);
    void add_pci_bridge(std::string name, uint32_t segment, uint32_t device, uint32_t function, PciHeader& bridge,
                        uint32_t secondary, uint32_t subordinate);
    // The line a pin (1..4) of a device reaches by the routing rule.
    unsigned routed_line(uint32_t device, unsigned pin) const;
    // A new source on a line (for devices off the PCI bus).
    InterruptPin interrupt_pin(unsigned line);

    // What the power-up firmware does: assign every PCI BAR an address from
    // the PCI windows, enable its decoding, set up the bridges' bus numbers
    // and windows.  build() calls it; a machine made by hand calls it once
    // its devices are in place.
    void run_firmware();

    // hal::Machine
    hal::PhysicalMemory& memory() override { return memory_; }
    hal::PortSpace& ports() override { return ports_; }
    hal::PciBuses& pci() override { return topology_; }
    hal::InterruptLines& interrupts() override { return lines_; }
    hal::PciWindows pci_windows() const override { return config_.pci_windows; }
    std::vector<hal::AddressRange> dma_ram() const override;
    std::vector<hal::HardwareClaim> hardware_claims() const override { return claims_; }
    std::vector<hal::PciClaim> pci_claims() override;
    std::string cpu_model() const override { return config_.cpu_model; }

private:
    struct Owned {
        std::string name;
        std::unique_ptr<Device> device;
    };
    struct PciEntry {
        std::string name;
        hal::PciLocation location;  // segment number as bus
        PciHeader* function;
        bool bridge = false;
        uint32_t secondary = 0;
        uint32_t subordinate = 0;
    };

    MachineConfig config_;
    Ram ram_;
    AddressMap memory_;
    PortBus ports_;
    PciTopology topology_;
    ConfigMechanism1 config_ports_;
    InterruptLineSet lines_;
    std::vector<hal::HardwareClaim> claims_;
    std::vector<PciEntry> pci_;
    std::vector<Owned> devices_;  // destroyed first (declared last)
};

}  // namespace tarnwick::sim

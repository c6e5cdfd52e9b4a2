// The machine's PCI buses: bus 0 behind the host bridge, further buses behind
// PCI-to-PCI bridges.  Routes configuration cycles by the bridges' current
// bus numbers and keeps the address map's PCI layer in step with what every
// function decodes (a function behind a bridge is reached only through the
// bridge's enabled windows).
#pragma once

#include <array>
#include <map>
#include <mutex>

#include "platform/hal/machine.h"
#include "sim/address_map.h"
#include "sim/pci_function.h"
#include "sim/port_space.h"

namespace tarnwick::sim {

class PciTopology final : public hal::PciBuses, public PciFunction::DecodeObserver {
public:
    PciTopology(AddressMap& memory, PortBus& ports);
    ~PciTopology() override = default;

    // Forgets every function (before they are destroyed).
    void detach_all();

    // Puts a function on a bus segment.  Segment 0 is the root bus; another
    // segment is the one behind a bridge attached with attach_bridge().
    // Throws std::invalid_argument when the place is taken or the segment
    // does not exist.
    void attach(uint32_t segment, uint32_t device, uint32_t function, PciFunction& fn);
    // Attaches a bridge; `child_segment` names the bus segment behind it (by
    // convention the secondary bus number its firmware programs).
    void attach_bridge(uint32_t segment, uint32_t device, uint32_t function, PciFunction& bridge,
                       uint32_t child_segment);

    // Rebuilds the PCI layers of the address map and port space.
    void decode_changed() override;

    // hal::PciBuses
    std::vector<uint32_t> buses() const override;
    bool has_bus(uint32_t bus) const override;
    hal::PciConfigResult config_read(hal::PciLocation at, unsigned offset, unsigned size, uint32_t& value) override;
    hal::PciConfigResult config_write(hal::PciLocation at, unsigned offset, unsigned size, uint32_t value) override;

    // The function at a bus number as currently routed (null when none).
    PciFunction* function_at(hal::PciLocation at) const;

private:
    struct Segment {
        std::array<PciFunction*, 256> slots{};  // device * 8 + function
        // The functions attached, in slot order: a recompute walks these,
        // not 256 slots.
        std::vector<PciFunction*> attached;
    };
    const Segment* route_locked(uint32_t bus) const;
    void collect(const Segment& seg, const std::vector<hal::AddressRange>& mem_filter,
                 const std::vector<hal::AddressRange>& io_filter, bool filtered, int depth,
                 std::vector<AddressMap::Decoder>& mem, std::vector<PortBus::Decoder>& io);

    AddressMap& memory_;
    PortBus& ports_;
    mutable std::mutex mutex_;
    std::mutex recompute_mutex_;
    // What the last recompute published (guarded by recompute_mutex_): a
    // change that leaves the decoders as they were leaves the maps alone,
    // so their cached routes stay valid.
    std::vector<AddressMap::Decoder> published_memory_;
    std::vector<PortBus::Decoder> published_ports_;
    std::map<uint32_t, Segment> segments_;
    std::map<const PciFunction*, uint32_t> children_;  // bridge -> segment behind it
};

// Configuration mechanism #1: the address latch at CF8h and the data window
// at CFCh..CFFh.
class ConfigMechanism1 final : public MmioTarget {
public:
    explicit ConfigMechanism1(hal::PciBuses& buses) : buses_(buses) {}
    // Registers CF8h..CFFh in the port space.
    void attach(PortBus& ports);

    uint64_t mmio_read(uint64_t offset, unsigned size) override;
    void mmio_write(uint64_t offset, unsigned size, uint64_t value) override;

private:
    hal::PciBuses& buses_;
    std::mutex mutex_;
    uint32_t address_ = 0;
};

}  // namespace tarnwick::sim

// One PCI function as the simulated buses see it: a configuration header
// and the address ranges it currently decodes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/hal/machine.h"
#include "sim/device.h"
#include "sim/mmio.h"

namespace tarnwick::sim {

// A range a function answers on the bus right now (BARs with their decoding
// enabled, or windows a bridge chip opens).
struct PciDecode {
    enum class Space { memory, io } space = Space::memory;
    hal::AddressRange range;
    MmioTarget* target = nullptr;
    uint64_t target_offset = 0;
};

// The forwarding windows of a PCI-to-PCI bridge (type 1 header).
struct BridgeWindows {
    uint32_t secondary_bus = 0;
    uint32_t subordinate_bus = 0;
    bool memory_enabled = false;            // command register memory space enable
    bool io_enabled = false;                // command register I/O space enable
    std::vector<hal::AddressRange> memory;  // memory and prefetchable windows
    std::vector<hal::AddressRange> io;
};

// A PCI function is a device the machine owns.
class PciFunction : public Device {
public:
    // Told whenever what a function decodes may have changed.
    class DecodeObserver {
    public:
        virtual ~DecodeObserver() = default;
        virtual void decode_changed() = 0;
    };

    // Configuration accesses: size 1, 2 or 4 at an offset aligned to it,
    // inside the 256-byte header.
    virtual uint32_t config_read(unsigned offset, unsigned size) = 0;
    virtual void config_write(unsigned offset, unsigned size, uint32_t value) = 0;

    // The ranges this function answers right now.
    virtual std::vector<PciDecode> decodes() = 0;
    // Non-null for a PCI-to-PCI bridge.
    virtual const BridgeWindows* bridge_windows() { return nullptr; }

    void set_decode_observer(DecodeObserver* observer) { observer_ = observer; }

protected:
    // Devices call this after a change of BARs, enables or windows, without
    // holding a lock of their own (the topology asks every function for its
    // decodes while it rebuilds the map).
    void decode_changed() {
        if (observer_) observer_->decode_changed();
    }

private:
    DecodeObserver* observer_ = nullptr;
};

}  // namespace tarnwick::sim

// The simulated I/O port space: devices register port ranges (the CF8h/CFCh
// configuration ports, ISA board ports, I/O BARs).
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "platform/hal/machine.h"
#include "sim/mmio.h"

namespace tarnwick::sim {

class PortBus final : public hal::PortSpace {
public:
    enum class Layer { fixed = 0, pci = 1 };
    using DecoderId = uint64_t;
    struct Decoder {
        hal::AddressRange range;
        MmioTarget* target = nullptr;
        uint64_t target_offset = 0;
        friend bool operator==(const Decoder&, const Decoder&) = default;
    };

    DecoderId add(Layer layer, hal::AddressRange range, MmioTarget& target, uint64_t target_offset = 0);
    void remove(DecoderId id);
    void replace_layer(Layer layer, std::vector<Decoder> decoders);
    bool decoded(uint32_t port) const;
    uint64_t unclaimed_accesses() const { return unclaimed_.load(); }

    uint32_t in(uint32_t port, unsigned size) override;
    void out(uint32_t port, unsigned size, uint32_t value) override;

private:
    struct Entry {
        DecoderId id;
        Layer layer;
        Decoder d;
    };
    bool find(uint32_t port, unsigned size, Decoder& out) const;

    mutable std::shared_mutex mutex_;
    std::vector<Entry> entries_;  // fixed entries first, then PCI ones
    DecoderId next_id_ = 1;
    std::atomic<uint64_t> unclaimed_{0};
};

}  // namespace tarnwick::sim

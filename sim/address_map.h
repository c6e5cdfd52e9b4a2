// The simulated physical address map: RAM, fixed device ranges and PCI BAR
// ranges, looked up in that order (RAM below the top of memory wins over any
// BAR that overlaps it, as a host bridge decodes it first).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "platform/hal/machine.h"
#include "sim/mmio.h"
#include "sim/ram.h"

namespace tarnwick::sim {

class AddressMap final : public hal::PhysicalMemory {
public:
    enum class Layer { fixed = 0, pci = 1 };
    using DecoderId = uint64_t;

    AddressMap() = default;

    // RAM: each segment maps physical [range) to RAM bytes from ram_offset.
    struct RamSegment {
        hal::AddressRange range;
        uint64_t ram_offset = 0;
    };
    void set_ram(Ram& ram, std::vector<RamSegment> segments);

    // Registers a decoder: accesses in `range` go to `target` at
    // (address - range.base + target_offset).  The target must outlive its
    // registration.  Returns an id for remove().
    DecoderId add(Layer layer, hal::AddressRange range, MmioTarget& target, uint64_t target_offset = 0);
    void remove(DecoderId id);
    // Replaces every decoder of a layer at once (the PCI topology does this
    // when BARs or enables change).
    struct Decoder {
        hal::AddressRange range;
        MmioTarget* target = nullptr;
        uint64_t target_offset = 0;
        friend bool operator==(const Decoder&, const Decoder&) = default;
    };
    void replace_layer(Layer layer, std::vector<Decoder> decoders);

    // Whether some device or RAM answers at addr, or at every byte of
    // [addr, addr + length) (checked page by page).
    bool decoded(uint64_t addr) const;
    bool decoded_range(uint64_t addr, uint64_t length) const;
    // Accesses nobody answered (reads gave all ones, writes were dropped).
    uint64_t unclaimed_accesses() const { return unclaimed_.load(); }

    // hal::PhysicalMemory
    uint64_t read(uint64_t addr, unsigned size) override;
    void write(uint64_t addr, unsigned size, uint64_t value) override;
    std::vector<hal::AddressRange> ram_ranges() const override;
    std::unique_ptr<hal::PhysicalMapping> map(uint64_t addr, uint64_t length) override;
    std::optional<hal::RamView> ram_view(uint64_t addr, uint64_t length) override;
    std::optional<hal::RamView> direct_view(uint64_t addr, uint64_t length) override;

    // Bus-master block moves (a device's DMA engine, a slave window): RAM
    // is copied directly, device memory and empty space unit by unit (the
    // widest aligned unit that fits, at most 8 bytes; empty space reads as
    // all ones).
    void read_block(uint64_t addr, std::span<std::byte> out);
    void write_block(uint64_t addr, std::span<const std::byte> in);

    // What one address resolves to (a copy, valid while the map's
    // generation stays the same).
    struct Resolved {
        enum class Kind { none, ram, device } kind = Kind::none;
        hal::AddressRange range;    // the entry's physical range
        std::byte* host = nullptr;  // ram: host address of range.base
        MmioTarget* target = nullptr;
        uint64_t target_offset = 0;
    };
    Resolved resolve(uint64_t addr) const;
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // One access through a resolved entry (falls back to byte accesses when
    // the access runs past the entry's end).
    uint64_t access_read(const Resolved& r, uint64_t addr, unsigned size);
    void access_write(const Resolved& r, uint64_t addr, unsigned size, uint64_t value);
    // A run of accesses of one size that lies wholly inside the resolved
    // entry: RAM is copied, a device gets the run in one call.
    void access_read_run(const Resolved& r, uint64_t addr, unsigned size, std::span<std::byte> bytes);
    void access_write_run(const Resolved& r, uint64_t addr, unsigned size, std::span<const std::byte> bytes);

private:
    struct Entry {
        DecoderId id;
        Decoder d;
    };
    Resolved resolve_locked(uint64_t addr) const;
    void sort_layer(std::vector<Entry>& layer);

    mutable std::shared_mutex mutex_;
    Ram* ram_ = nullptr;
    std::vector<RamSegment> ram_segments_;
    std::vector<Entry> layers_[2];
    DecoderId next_id_ = 1;
    std::atomic<uint64_t> generation_{1};
    std::atomic<uint64_t> unclaimed_{0};
};

}  // namespace tarnwick::sim

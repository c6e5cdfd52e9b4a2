#include "sim/port_space.h"

#include <algorithm>
#include <mutex>

namespace tarnwick::sim {

namespace {
constexpr uint32_t kPortCount = 0x10000;
bool valid_size(unsigned size) { return size == 1 || size == 2 || size == 4; }
}  // namespace

PortBus::DecoderId PortBus::add(Layer layer, hal::AddressRange range, MmioTarget& target, uint64_t target_offset) {
    std::unique_lock lock(mutex_);
    const DecoderId id = next_id_++;
    entries_.push_back(Entry{id, layer, Decoder{range, &target, target_offset}});
    // The stable sort keeps insertion order within a layer, so the earlier of two overlapping
    // decoders wins.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.layer < b.layer; });
    return id;
}

void PortBus::remove(DecoderId id) {
    std::unique_lock lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void PortBus::replace_layer(Layer layer, std::vector<Decoder> decoders) {
    // Removal and refill share one exclusive lock, so a lookup never sees the layer half built.
    std::unique_lock lock(mutex_);
    std::erase_if(entries_, [layer](const Entry& e) { return e.layer == layer; });
    for (auto& d : decoders) {
        if (d.range.length != 0 && d.target != nullptr) entries_.push_back(Entry{next_id_++, layer, d});
    }
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.layer < b.layer; });
}

bool PortBus::find(uint32_t port, unsigned size, Decoder& out) const {
    std::shared_lock lock(mutex_);
    for (const auto& e : entries_) {
        // The whole access must fit; a partial overlap falls to the bytewise path in in() and
        // out().
        if (e.d.range.contains(hal::AddressRange{port, size})) {
            out = e.d;
            return true;
        }
    }
    return false;
}

bool PortBus::decoded(uint32_t port) const {
    Decoder d;
    return find(port, 1, d);
}

uint32_t PortBus::in(uint32_t port, unsigned size) {
    if (!valid_size(size) || port >= kPortCount) return static_cast<uint32_t>(all_ones(4));
    Decoder d;
    if (find(port, size, d)) {
        return static_cast<uint32_t>(d.target->mmio_read(port - d.range.base + d.target_offset, size) & all_ones(size));
    }
    if (size > 1) {
        // Not one device for the whole access: byte by byte.
        bool any = false;
        for (unsigned i = 0; i < size; ++i) any = any || decoded(port + i);
        if (any) {
            uint32_t v = 0;
            for (unsigned i = 0; i < size; ++i) v |= (in(port + i, 1) & 0xFF) << (8 * i);
            return v;
        }
    }
    unclaimed_.fetch_add(1, std::memory_order_relaxed);
    return static_cast<uint32_t>(all_ones(size));
}

void PortBus::out(uint32_t port, unsigned size, uint32_t value) {
    if (!valid_size(size) || port >= kPortCount) return;
    Decoder d;
    if (find(port, size, d)) {
        d.target->mmio_write(port - d.range.base + d.target_offset, size, value & all_ones(size));
        return;
    }
    if (size > 1) {
        bool any = false;
        for (unsigned i = 0; i < size; ++i) any = any || decoded(port + i);
        if (any) {
            // Bytes go out in ascending port order, lowest byte first; size 1 ends the recursion.
            for (unsigned i = 0; i < size; ++i) out(port + i, 1, (value >> (8 * i)) & 0xFF);
            return;
        }
    }
    unclaimed_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tarnwick::sim

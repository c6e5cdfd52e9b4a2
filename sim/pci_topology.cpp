#include "sim/pci_topology.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tarnwick::sim {

namespace {

constexpr int kMaxBridgeDepth = 8;

bool valid_config(hal::PciLocation at, unsigned offset, unsigned size) {
    return at.device < 32 && at.function < 8 && (size == 1 || size == 2 || size == 4) && offset < 256 &&
           offset % size == 0;
}

// Clips every range to the union of the windows.
std::vector<hal::AddressRange> clip(const hal::AddressRange& r, const std::vector<hal::AddressRange>& windows) {
    std::vector<hal::AddressRange> out;
    for (const auto& w : windows) {
        if (!r.overlaps(w)) continue;
        // Ends are inclusive, hence the + 1: 0x1000..0x2FFF against a window 0x2000..0x4FFF gives
        // base 0x2000, length 0x1000. With no windows nothing survives.
        const uint64_t lo = std::max(r.base, w.base);
        const uint64_t hi = std::min(r.last(), w.last());
        out.push_back(hal::AddressRange{lo, hi - lo + 1});
    }
    return out;
}

std::vector<hal::AddressRange> intersect(const std::vector<hal::AddressRange>& a,
                                         const std::vector<hal::AddressRange>& b) {
    std::vector<hal::AddressRange> out;
    for (const auto& r : a) {
        auto c = clip(r, b);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

}  // namespace

PciTopology::PciTopology(AddressMap& memory, PortBus& ports) : memory_(memory), ports_(ports) { segments_[0]; }

void PciTopology::detach_all() {
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, seg] : segments_) {
            for (auto* fn : seg.attached) fn->set_decode_observer(nullptr);
            seg.slots.fill(nullptr);
            seg.attached.clear();
        }
        children_.clear();
    }
    memory_.replace_layer(AddressMap::Layer::pci, {});
    ports_.replace_layer(PortBus::Layer::pci, {});
}

void PciTopology::attach(uint32_t segment, uint32_t device, uint32_t function, PciFunction& fn) {
    {
        std::lock_guard lock(mutex_);
        auto it = segments_.find(segment);
        if (it == segments_.end())
            throw std::invalid_argument("PCI bus " + std::to_string(segment) + " has no bridge leading to it");
        if (device >= 32 || function >= 8) throw std::invalid_argument("PCI device or function number out of range");
        auto& slot = it->second.slots[device * 8 + function];
        if (slot != nullptr)
            throw std::invalid_argument("PCI bus " + std::to_string(segment) + " device " + std::to_string(device) +
                                        " function " + std::to_string(function) + " is already taken");
        slot = &fn;
        it->second.attached.clear();
        for (auto* f : it->second.slots)
            if (f) it->second.attached.push_back(f);
        fn.set_decode_observer(this);
    }
    decode_changed();
}

void PciTopology::attach_bridge(uint32_t segment, uint32_t device, uint32_t function, PciFunction& bridge,
                                uint32_t child_segment) {
    {
        std::lock_guard lock(mutex_);
        if (child_segment == 0 || segments_.count(child_segment))
            throw std::invalid_argument("PCI bus " + std::to_string(child_segment) + " exists already");
        if (!bridge.bridge_windows()) throw std::invalid_argument("not a PCI-to-PCI bridge");
    }
    // Goes first so that a taken slot throws before the child segment is created. The rebuild
    // inside does not know the child yet, but the child is still empty, so no range is lost.
    attach(segment, device, function, bridge);
    std::lock_guard lock(mutex_);
    segments_[child_segment];
    children_[&bridge] = child_segment;
}

const PciTopology::Segment* PciTopology::route_locked(uint32_t bus) const {
    const Segment* seg = &segments_.at(0);
    if (bus == 0) return seg;
    for (int depth = 0; depth < kMaxBridgeDepth; ++depth) {
        const Segment* next = nullptr;
        for (auto* fn : seg->attached) {
            auto child = children_.find(fn);
            if (child == children_.end()) continue;
            const BridgeWindows* w = fn->bridge_windows();
            if (w->secondary_bus == 0 || w->subordinate_bus < w->secondary_bus) continue;
            if (bus < w->secondary_bus || bus > w->subordinate_bus) continue;
            const Segment* behind = &segments_.at(child->second);
            if (bus == w->secondary_bus) return behind;
            next = behind;
            break;
        }
        if (!next) return nullptr;
        seg = next;
    }
    return nullptr;
}

PciFunction* PciTopology::function_at(hal::PciLocation at) const {
    if (at.device >= 32 || at.function >= 8) return nullptr;
    std::lock_guard lock(mutex_);
    const Segment* seg = route_locked(at.bus);
    return seg ? seg->slots[at.device * 8 + at.function] : nullptr;
}

bool PciTopology::has_bus(uint32_t bus) const {
    std::lock_guard lock(mutex_);
    return route_locked(bus) != nullptr;
}

std::vector<uint32_t> PciTopology::buses() const {
    std::vector<uint32_t> out;
    for (uint32_t bus = 0; bus < 256; ++bus) {
        std::lock_guard lock(mutex_);
        if (route_locked(bus)) out.push_back(bus);
    }
    return out;
}

hal::PciConfigResult PciTopology::config_read(hal::PciLocation at, unsigned offset, unsigned size, uint32_t& value) {
    // Set before any check, so a failed read of a valid size leaves all ones, such as 0xFFFF for
    // two bytes.
    value = size >= 4 ? 0xFFFFFFFFu : (1u << (size * 8)) - 1;
    PciFunction* fn = nullptr;
    {
        std::lock_guard lock(mutex_);
        const Segment* seg = route_locked(at.bus);
        if (!seg) return hal::PciConfigResult::no_bus;
        if (!valid_config(at, offset, size)) return hal::PciConfigResult::no_device;
        fn = seg->slots[at.device * 8 + at.function];
    }
    if (!fn) return hal::PciConfigResult::no_device;
    value = fn->config_read(offset, size);
    return hal::PciConfigResult::ok;
}

hal::PciConfigResult PciTopology::config_write(hal::PciLocation at, unsigned offset, unsigned size, uint32_t value) {
    PciFunction* fn = nullptr;
    {
        std::lock_guard lock(mutex_);
        const Segment* seg = route_locked(at.bus);
        if (!seg) return hal::PciConfigResult::no_bus;
        if (!valid_config(at, offset, size)) return hal::PciConfigResult::no_device;
        fn = seg->slots[at.device * 8 + at.function];
    }
    if (!fn) return hal::PciConfigResult::no_device;
    // Must run without mutex_: a BAR write can come back through decode_changed(), which locks it
    // on this same thread.
    fn->config_write(offset, size, value);
    return hal::PciConfigResult::ok;
}

void PciTopology::collect(const Segment& seg, const std::vector<hal::AddressRange>& mem_filter,
                          const std::vector<hal::AddressRange>& io_filter, bool filtered, int depth,
                          std::vector<AddressMap::Decoder>& mem, std::vector<PortBus::Decoder>& io) {
    if (depth > kMaxBridgeDepth) return;
    for (auto* fn : seg.attached) {
        for (const auto& d : fn->decodes()) {
            const bool is_io = d.space == PciDecode::Space::io;
            auto add = [&](const hal::AddressRange& p) {
                const uint64_t off = d.target_offset + (p.base - d.range.base);
                if (is_io) {
                    if (p.base < 0x10000) {
                        const uint64_t len = std::min<uint64_t>(p.length, 0x10000 - p.base);
                        io.push_back(PortBus::Decoder{hal::AddressRange{p.base, len}, d.target, off});
                    }
                } else {
                    mem.push_back(AddressMap::Decoder{p, d.target, off});
                }
            };
            if (!filtered) {
                add(d.range);
                continue;
            }
            for (const auto& p : clip(d.range, is_io ? io_filter : mem_filter)) add(p);
        }
        auto child = children_.find(fn);
        if (child == children_.end()) continue;
        const BridgeWindows* w = fn->bridge_windows();
        std::vector<hal::AddressRange> m = w->memory_enabled ? w->memory : std::vector<hal::AddressRange>{};
        std::vector<hal::AddressRange> i = w->io_enabled ? w->io : std::vector<hal::AddressRange>{};
        if (filtered) {
            m = intersect(m, mem_filter);
            i = intersect(i, io_filter);
        }
        collect(segments_.at(child->second), m, i, true, depth + 1, mem, io);
    }
}

void PciTopology::decode_changed() {
    std::lock_guard rlock(recompute_mutex_);
    std::vector<AddressMap::Decoder> mem;
    std::vector<PortBus::Decoder> io;
    mem.reserve(published_memory_.size() + 1);
    io.reserve(published_ports_.size() + 1);
    {
        std::lock_guard lock(mutex_);
        collect(segments_.at(0), {}, {}, false, 0, mem, io);
    }
    if (mem != published_memory_) {
        published_memory_ = mem;
        memory_.replace_layer(AddressMap::Layer::pci, std::move(mem));
    }
    if (io != published_ports_) {
        published_ports_ = io;
        ports_.replace_layer(PortBus::Layer::pci, std::move(io));
    }
}

void ConfigMechanism1::attach(PortBus& ports) { ports.add(PortBus::Layer::fixed, hal::AddressRange{0xCF8, 8}, *this); }

uint64_t ConfigMechanism1::mmio_read(uint64_t offset, unsigned size) {
    if (offset < 4) {
        if (offset != 0 || size != 4) return all_ones(size);
        std::lock_guard lock(mutex_);
        return address_;
    }
    uint32_t addr = 0;
    {
        std::lock_guard lock(mutex_);
        addr = address_;
    }
    if (!(addr & 0x80000000u)) return all_ones(size);
    // Latch 0x80001904 selects bus 0, device 3, function 1, register 4.
    const hal::PciLocation at{(addr >> 16) & 0xFF, (addr >> 11) & 0x1F, (addr >> 8) & 0x7};
    uint32_t v = 0;
    // The port within the data window picks the byte lane: CFEh with register 4 reads offset 6.
    // The result code can be dropped because a failed read leaves v at all ones.
    buses_.config_read(at, (addr & 0xFC) + static_cast<unsigned>(offset - 4), size, v);
    return v;
}

void ConfigMechanism1::mmio_write(uint64_t offset, unsigned size, uint64_t value) {
    if (offset < 4) {
        if (offset != 0 || size != 4) return;
        std::lock_guard lock(mutex_);
        // Keeps the enable bit and the bus, device, function and dword fields; the other bits read
        // back as 0.
        address_ = static_cast<uint32_t>(value) & 0x80FFFFFCu;
        return;
    }
    uint32_t addr = 0;
    {
        std::lock_guard lock(mutex_);
        addr = address_;
    }
    if (!(addr & 0x80000000u)) return;
    const hal::PciLocation at{(addr >> 16) & 0xFF, (addr >> 11) & 0x1F, (addr >> 8) & 0x7};
    buses_.config_write(at, (addr & 0xFC) + static_cast<unsigned>(offset - 4), size, static_cast<uint32_t>(value));
}

}  // namespace tarnwick::sim

// Slot resource assignment: size the BARs of a PCI function, give each a
// free address from the machine's PCI windows, enable decoding for what was
// assigned and report the result in the resource map.
#include <algorithm>

#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"

namespace tarnwick::hal {

using platform::NTSTATUS;

namespace {

// Offsets in the PCI configuration header, followed by the command register bits that switch on
// I/O and memory decoding.
constexpr uint32_t kCommand = 0x04;
constexpr uint32_t kHeaderType = 0x0E;
constexpr uint32_t kBar0 = 0x10;
constexpr uint32_t kInterruptLine = 0x3C;
constexpr uint16_t kCommandIo = 0x1;
constexpr uint16_t kCommandMemory = 0x2;

// Here slot is the BAR's index, not the PCI slot number: its register is at kBar0 + 4 * slot.
struct Bar {
    unsigned slot = 0;
    bool io = false;
    bool wide = false;  // 64-bit memory BAR (uses slot + 1 too)
    bool prefetchable = false;
    uint64_t size = 0;
    uint64_t original = 0;  // address as found
    uint64_t assigned = 0;
};

// Memory and ports are separate address spaces, so port 0x1000 and memory address 0x1000 do not
// collide and are kept apart.
struct Claimed {
    std::vector<AddressRange> memory;
    std::vector<AddressRange> io;
};

bool conflicts(const AddressRange& r, const std::vector<AddressRange>& taken) {
    return std::any_of(taken.begin(), taken.end(), [&](const AddressRange& t) { return t.overlaps(r); });
}

// Lowest address in window, aligned to size, whose range is not taken.
std::optional<uint64_t> place(const AddressRange& window, uint64_t size, const std::vector<AddressRange>& taken) {
    if (window.length == 0 || size == 0) return std::nullopt;
    // Rounds the window base up to a multiple of size. With base 0x1000 and size 0x4000 the first
    // candidate is 0x4000; if a range at 0x5000 of length 0x100 is taken, the next one is 0x8000.
    uint64_t at = (window.base + size - 1) / size * size;
    // The middle test stops a candidate whose last byte would wrap past the top of 64 bits.
    while (at >= window.base && at + size - 1 >= at && window.contains(AddressRange{at, size})) {
        const AddressRange r{at, size};
        auto hit = std::find_if(taken.begin(), taken.end(), [&](const AddressRange& t) { return t.overlaps(r); });
        if (hit == taken.end()) return at;
        // Aligned addresses between here and the end of the hit would overlap it too, so skipping
        // them still finds the lowest free one. The new candidate is checked against the whole
        // list again.
        const uint64_t next = (hit->end() + size - 1) / size * size;
        // Rounding up near the top of the address space can wrap; without progress the search ends
        // instead of looping.
        if (next <= at) return std::nullopt;
        at = next;
    }
    return std::nullopt;
}

// Interface type, bus number and share disposition are ignored: a claimed range counts as taken
// whoever holds it. Interrupts and other types take up no addresses here.
void add_list(const ResourceList& list, Claimed& out) {
    for (const auto& full : list.lists) {
        for (const auto& p : full.partials) {
            if (p.length == 0) continue;
            if (p.type == ResourceType::memory) out.memory.push_back(AddressRange{p.start, p.length});
            if (p.type == ResourceType::port) out.io.push_back(AddressRange{p.start, p.length});
        }
    }
}

}  // namespace

NTSTATUS Hal::assign_slot_resources(const ResourceOwner& owner, InterfaceType bus_type, uint32_t bus, uint32_t slot,
                                    ResourceList& allocated) {
    if (bus_type != InterfaceType::pci) return platform::STATUS_INVALID_PARAMETER;
    std::lock_guard lock(assign_mutex_);
    const PciSlotNumber s = PciSlotNumber::from(slot);
    const PciLocation at{bus, s.device, s.function};
    auto& pci = machine_.pci();
    auto rd = [&](uint32_t off, unsigned size) {
        uint32_t v = 0;
        pci.config_read(at, off, size, v);
        return v;
    };
    auto wr = [&](uint32_t off, unsigned size, uint32_t v) { pci.config_write(at, off, size, v); };

    uint32_t id = 0;
    const auto r = pci.config_read(at, 0, 4, id);
    if (r == PciConfigResult::no_bus) return platform::STATUS_INVALID_PARAMETER;
    if (r == PciConfigResult::no_device || (id & 0xFFFF) == kPciInvalidVendorId) return platform::STATUS_NO_SUCH_DEVICE;

    const uint32_t header = rd(kHeaderType, 1) & 0x7F;
    const unsigned slots = header == 0 ? 6 : header == 1 ? 2 : 0;
    const uint16_t command = static_cast<uint16_t>(rd(kCommand, 2));

    // Size the BARs with decoding off, so that the all-ones probe never
    // decodes anywhere.
    wr(kCommand, 2, command & ~(kCommandIo | kCommandMemory));
    std::vector<Bar> bars;
    for (unsigned i = 0; i < slots; ++i) {
        const uint32_t off = kBar0 + 4 * i;
        const uint32_t orig = rd(off, 4);
        wr(off, 4, 0xFFFFFFFFu);
        const uint32_t probe = rd(off, 4);
        wr(off, 4, orig);
        if (probe == 0 || probe == 0xFFFFFFFFu) continue;
        Bar b;
        b.slot = i;
        b.io = (probe & 1) != 0;
        if (b.io) {
            b.size = static_cast<uint32_t>(~(probe & ~3u) + 1) & 0xFFFF;
            if (b.size == 0) b.size = static_cast<uint32_t>(~(probe & ~3u) + 1);
            b.original = orig & ~3u;
        } else {
            b.prefetchable = (probe & 8) != 0;
            b.wide = ((probe >> 1) & 3) == 2 && i + 1 < slots;
            uint64_t mask = probe & ~0xFu;
            b.original = orig & ~0xFu;
            if (b.wide) {
                const uint32_t hoff = off + 4;
                const uint32_t horig = rd(hoff, 4);
                wr(hoff, 4, 0xFFFFFFFFu);
                const uint32_t hprobe = rd(hoff, 4);
                wr(hoff, 4, horig);
                mask |= static_cast<uint64_t>(hprobe) << 32;
                b.original |= static_cast<uint64_t>(horig) << 32;
                b.size = ~mask + 1;
                ++i;
            } else {
                b.size = static_cast<uint32_t>(~static_cast<uint32_t>(mask) + 1);
            }
        }
        if (b.size != 0) bars.push_back(b);
    }

    // What is taken: RAM, the machine's own devices, every claim in the map
    // except this owner's and this function's own firmware entry.
    Claimed taken;
    for (const auto& ram : machine_.memory().ram_ranges()) taken.memory.push_back(ram);
    for (const auto& c : machine_.hardware_claims()) add_list(c.resources, taken);
    const std::string own_key = ResourceMap::driver_key(owner.driver_class, owner.driver_name);
    const std::string own_fw = ResourceMap::pci_value_name(at);
    if (resource_map_) {
        for (const auto& e : resource_map_->entries()) {
            if (platform::iequals(e.key, own_key)) continue;
            if (platform::iequals(e.key, kPciFirmwareKey) && platform::iequals(e.value, own_fw)) continue;
            add_list(e.list, taken);
        }
    } else {
        for (const auto& c : machine_.pci_claims()) {
            if (!(c.location == at)) add_list(c.resources, taken);
        }
    }

    const PciWindows windows = machine_.pci_windows();
    bool ok = true;
    for (auto& b : bars) {
        const AddressRange& window = b.io ? windows.io : windows.memory;
        auto& list = b.io ? taken.io : taken.memory;
        const AddressRange current{b.original, b.size};
        if (b.original != 0 && window.contains(current) && !conflicts(current, list)) {
            b.assigned = b.original;
        } else if (auto p = place(window, b.size, list)) {
            b.assigned = *p;
        } else {
            ok = false;
            break;
        }
        list.push_back(AddressRange{b.assigned, b.size});
    }
    if (!ok) {
        wr(kCommand, 2, command);
        return platform::STATUS_INSUFFICIENT_RESOURCES;
    }

    uint16_t enable = 0;
    for (const auto& b : bars) {
        const uint32_t off = kBar0 + 4 * b.slot;
        const uint32_t lo = rd(off, 4);
        const uint32_t type_bits = lo & (b.io ? 0x3u : 0xFu);
        wr(off, 4, static_cast<uint32_t>(b.assigned) | type_bits);
        if (b.wide) wr(off + 4, 4, static_cast<uint32_t>(b.assigned >> 32));
        enable |= b.io ? kCommandIo : kCommandMemory;
    }
    // Decode kinds the function has no BAR of keep the setting they had.
    wr(kCommand, 2, command | enable);

    FullDescriptor full;
    full.interface_type = InterfaceType::pci;
    full.bus_number = static_cast<int32_t>(bus);
    for (const auto& b : bars) {
        const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(b.size, 0xFFFFFFFFu));
        if (b.io) {
            full.partials.push_back(PartialDescriptor::port(b.assigned, len, ShareDisposition::device_exclusive));
        } else {
            full.partials.push_back(PartialDescriptor::memory(b.assigned, len, ShareDisposition::device_exclusive,
                                                              b.prefetchable ? kMemoryPrefetchable : kMemoryReadWrite));
        }
    }
    const uint32_t pin = rd(0x3D, 1);
    const uint32_t line = rd(kInterruptLine, 1);
    if (pin != 0 && line != 0xFF) {
        full.partials.push_back(
            PartialDescriptor::interrupt(line, line, 1, ShareDisposition::shared, kInterruptLevelSensitive));
    }
    allocated = ResourceList{};
    allocated.lists.push_back(std::move(full));

    if (resource_map_) {
        // The slot's resources now belong to the owner.
        resource_map_->remove(kPciFirmwareKey, own_fw);
        const NTSTATUS st = resource_map_->report_driver(owner.driver_class, owner.driver_name, allocated);
        if (st != platform::STATUS_SUCCESS) return st;
    }
    return platform::STATUS_SUCCESS;
}

}  // namespace tarnwick::hal

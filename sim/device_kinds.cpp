#include "sim/device_kinds.h"

#include <sstream>

#include "sim/machine.h"
#include "sim/pci_bridge.h"

namespace tarnwick::sim {

void DeviceKinds::add(std::string kind, DeviceFactory factory) { kinds_[std::move(kind)] = std::move(factory); }

const DeviceFactory* DeviceKinds::find(std::string_view kind) const {
    auto it = kinds_.find(kind);
    return it == kinds_.end() ? nullptr : &it->second;
}

std::vector<std::string> DeviceKinds::names() const {
    std::vector<std::string> out;
    for (const auto& [k, f] : kinds_) out.push_back(k);
    return out;
}

// An absent key counts as 0. The limits are those of PCI addressing: 8 bits of bus, 5 of device
// and 3 of function.
PciPlace read_pci_place(SectionReader& s) {
    PciPlace p;
    p.bus = static_cast<uint32_t>(s.number_in("bus", 0, 0, 255));
    p.device = static_cast<uint32_t>(s.number_in("slot", 0, 0, 31));
    p.function = static_cast<uint32_t>(s.number_in("function", 0, 0, 7));
    return p;
}

namespace {

constexpr uint16_t kOwnVendor = 0x7A57;  // the simulator's own vendor number

// The vendor, device and class_code arguments are defaults the section can override. Vendor stops
// at 0xFFFE because PCI reserves 0xFFFF: reading it from configuration space means no function is
// there. Pin 0 means no interrupt; 1 to 4 are INTA to INTD.
PciIdentity read_identity(SectionReader& s, uint16_t vendor, uint16_t device, uint32_t class_code) {
    PciIdentity id;
    id.vendor = static_cast<uint16_t>(s.number_in("vendor", vendor, 0, 0xFFFE));
    id.device = static_cast<uint16_t>(s.number_in("device", device, 0, 0xFFFF));
    id.revision = static_cast<uint8_t>(s.number_in("revision", 0, 0, 0xFF));
    id.class_code = static_cast<uint32_t>(s.number_in("class", class_code, 0, 0xFFFFFF));
    id.subsystem_vendor = static_cast<uint16_t>(s.number_in("subsystem_vendor", 0, 0, 0xFFFF));
    id.subsystem = static_cast<uint16_t>(s.number_in("subsystem", 0, 0, 0xFFFF));
    id.interrupt_pin = static_cast<uint8_t>(s.number_in("pin", 0, 0, 4));
    id.multi_function = s.flag("multi_function", false);
    return id;
}

// Needs the identity already read, since an irq without a pin is refused. With interrupt_lines =
// 24 the accepted lines are 0 to 23.
std::optional<unsigned> read_irq(Machine& m, SectionReader& s, const PciIdentity& id) {
    if (!s.has("irq")) return std::nullopt;
    const auto line = static_cast<unsigned>(s.number_in("irq", 0, 0, m.config().interrupt_lines - 1));
    if (id.interrupt_pin == 0) s.fail("irq", "the device has no interrupt pin (set pin = 1..4)");
    return line;
}

// "mem32:4K", "mem64:1M", "io:32", optionally ":prefetch".
BarSpec parse_bar(SectionReader& s, const std::string& key) {
    // "mem64:1M:prefetch" splits into mem64, 1M and prefetch. The third getline has no delimiter,
    // so it takes further colons too, and "io:32:a:b" fails on the extra "a:b".
    const std::string text = s.text(key, "");
    std::istringstream in(text);
    std::string kind, size, extra;
    std::getline(in, kind, ':');
    std::getline(in, size, ':');
    std::getline(in, extra);
    BarSpec b;
    if (kind == "mem32") {
        b.kind = BarSpec::Kind::memory32;
    } else if (kind == "mem64") {
        b.kind = BarSpec::Kind::memory64;
    } else if (kind == "io") {
        b.kind = BarSpec::Kind::io;
    } else {
        s.fail(key, "expected mem32:SIZE, mem64:SIZE or io:SIZE, found '" + text + "'");
    }
    if (!parse_number(size, b.size)) s.fail(key, "expected a size after '" + kind + ":'");
    // A BAR's low bits hold type flags, two for ports and four for memory, so no smaller size can
    // be expressed.
    const uint64_t min = b.kind == BarSpec::Kind::io ? 4 : 16;
    // Clearing the lowest set bit leaves 0 for a power of two: 4096 & 4095 = 0, but 6144 & 6143 =
    // 4096. PCI sizing depends on this, as software derives the size from the address bits that
    // stay zero.
    if (b.size < min || (b.size & (b.size - 1)) != 0 || b.size > 0x80000000ull)
        s.fail(key, "the size must be a power of two of at least " + std::to_string(min) + " bytes");
    if (extra == "prefetch") {
        b.prefetchable = true;
    } else if (!extra.empty()) {
        s.fail(key, "expected ':prefetch' or nothing after the size, found '" + extra + "'");
    }
    return b;
}

// A PCI function whose BARs are plain storage (a stand-in for a device whose
// registers are not modelled).
class StoragePciDevice final : public PciDevice {
public:
    StoragePciDevice(const PciIdentity& id, const std::array<BarSpec, 6>& bars) : PciDevice(id, bars) {
        for (unsigned i = 0; i < 6; ++i) {
            // Storage is allocated here at full size. Slots without a BAR, including the upper
            // half of a 64-bit one, stay null, which bar_read() and bar_write() test for.
            if (bars[i].kind != BarSpec::Kind::none) storage_[i] = std::make_unique<StorageBlock>(bars[i].size);
        }
    }

protected:
    uint64_t bar_read(unsigned bar, uint64_t offset, unsigned size) override {
        return storage_[bar] ? storage_[bar]->mmio_read(offset, size) : all_ones(size);
    }
    void bar_write(unsigned bar, uint64_t offset, unsigned size, uint64_t value) override {
        if (storage_[bar]) storage_[bar]->mmio_write(offset, size, value);
    }

private:
    std::array<std::unique_ptr<StorageBlock>, 6> storage_;
};

class HostBridge final : public PciDevice {
public:
    explicit HostBridge(const PciIdentity& id) : PciDevice(id) {}
};

// A fixed block of device memory or ports.
class FixedBlock final : public Device {
public:
    FixedBlock(uint64_t size, uint8_t fill, bool read_only) : storage(size, fill, read_only) {}
    StorageBlock storage;
};

class NoDecode final : public Device {};

hal::ResourceList fixed_list(hal::ResourceType type, uint64_t base, uint64_t size) {
    hal::FullDescriptor full;
    full.interface_type = hal::InterfaceType::internal;
    full.bus_number = 0;
    hal::PartialDescriptor p =
        type == hal::ResourceType::port
            ? hal::PartialDescriptor::port(base, static_cast<uint32_t>(size), hal::ShareDisposition::device_exclusive)
            : hal::PartialDescriptor::memory(base, static_cast<uint32_t>(size),
                                             hal::ShareDisposition::device_exclusive);
    full.partials.push_back(p);
    hal::ResourceList list;
    list.lists.push_back(std::move(full));
    return list;
}

struct Span {
    uint64_t base;
    uint64_t size;
};

Span read_span(SectionReader& s, uint64_t max_end) {
    const uint64_t base = s.required_number("base");
    const uint64_t size = s.required_number("size");
    if (size == 0) s.fail("size", "expected a size above 0");
    if (size > 0xFFFFFFFFull) s.fail("size", "at most 4 G - 1 bytes per device");
    // max_end is the last valid address, not one past it. The form avoids overflow in base + size
    // and relies on size being nonzero. For ports, base 0xFFF0 with size 0x10 passes (15 against
    // 15), while size 0x11 does not.
    if (base > max_end || size - 1 > max_end - base) s.fail("size", "the range runs past the end of its space");
    return Span{base, size};
}

void add_host_bridge(Machine& m, SectionReader& s) {
    const PciPlace place = read_pci_place(s);
    PciIdentity id = read_identity(s, kOwnVendor, 0x0001, 0x060000);
    auto& dev = m.add_device(s.name(), std::make_unique<HostBridge>(id));
    m.add_pci_function(s.name(), place.bus, place.device, place.function, dev, read_irq(m, s, id));
}

void add_pci_device(Machine& m, SectionReader& s) {
    const PciPlace place = read_pci_place(s);
    const uint16_t vendor = static_cast<uint16_t>(s.number_in("vendor", 0, 0, 0xFFFE));
    if (!s.has("vendor")) s.fail_section("needs 'vendor = ...'");
    PciIdentity id = read_identity(s, vendor, 0, 0xFF0000);
    std::array<BarSpec, 6> bars{};
    for (unsigned i = 0; i < 6; ++i) {
        const std::string key = "bar" + std::to_string(i);
        if (!s.has(key)) continue;
        // A 64-bit BAR takes two slots: with bar0 = mem64:1M, setting bar1 is an error, and
        // leaving it out keeps that slot empty.
        if (i > 0 && bars[i - 1].kind == BarSpec::Kind::memory64)
            s.fail(key, "holds the upper half of bar" + std::to_string(i - 1));
        bars[i] = parse_bar(s, key);
        if (bars[i].kind == BarSpec::Kind::memory64 && i == 5) s.fail(key, "a 64-bit BAR needs two slots");
    }
    auto& dev = m.add_device(s.name(), std::make_unique<StoragePciDevice>(id, bars));
    m.add_pci_function(s.name(), place.bus, place.device, place.function, dev, read_irq(m, s, id));
}

void add_pci_bridge(Machine& m, SectionReader& s) {
    const PciPlace place = read_pci_place(s);
    PciIdentity id = read_identity(s, kOwnVendor, 0x0002, 0x060400);
    // number_in() does not check its fallback, so an absent key gives 0 here and reaches the
    // clearer message below.
    const uint32_t secondary = static_cast<uint32_t>(s.number_in("secondary", 0, 1, 255));
    if (!s.has("secondary")) s.fail_section("needs 'secondary = ...' (the bus number behind the bridge)");
    // Using secondary as the minimum keeps the bus range from being inverted; left out, the bridge
    // covers that single bus.
    const uint32_t subordinate = static_cast<uint32_t>(s.number_in("subordinate", secondary, secondary, 255));
    auto& dev = m.add_device(s.name(), std::make_unique<PciBridge>(id));
    m.add_pci_bridge(s.name(), place.bus, place.device, place.function, dev, secondary, subordinate);
}

void add_fixed_memory(Machine& m, SectionReader& s, bool read_only) {
    const Span span = read_span(s, ~0ull);
    // Bytes not covered by contents keep the fill: a rom of size 4 with contents "1 2" holds 01 02
    // FF FF.
    const uint8_t fill = static_cast<uint8_t>(s.number_in("fill", read_only ? 0xFF : 0, 0, 0xFF));
    const auto contents = s.bytes("contents");
    if (contents.size() > span.size) s.fail("contents", "more bytes than the device holds");
    auto& dev = m.add_device(s.name(), std::make_unique<FixedBlock>(span.size, fill, read_only));
    dev.storage.load(0, contents);
    m.add_memory_range(hal::AddressRange{span.base, span.size}, dev.storage);
    // Setting claim = no leaves the range decoded but records no resource for it.
    if (s.flag("claim", true)) m.claim(s.name(), fixed_list(hal::ResourceType::memory, span.base, span.size));
}

void add_reserved(Machine& m, SectionReader& s) {
    const Span span = read_span(s, ~0ull);
    m.add_device(s.name(), std::make_unique<NoDecode>());
    m.claim(s.name(), fixed_list(hal::ResourceType::memory, span.base, span.size));
}

void add_reserved_ports(Machine& m, SectionReader& s) {
    const Span span = read_span(s, 0xFFFF);
    m.add_device(s.name(), std::make_unique<NoDecode>());
    m.claim(s.name(), fixed_list(hal::ResourceType::port, span.base, span.size));
}

void add_port_registers(Machine& m, SectionReader& s) {
    const Span span = read_span(s, 0xFFFF);
    const auto contents = s.bytes("contents");
    if (contents.size() > span.size) s.fail("contents", "more bytes than the device holds");
    // Unlike memory, this kind has no fill setting; its bytes start at 0 and take writes.
    auto& dev = m.add_device(s.name(), std::make_unique<FixedBlock>(span.size, 0, false));
    dev.storage.load(0, contents);
    m.add_port_range(hal::AddressRange{span.base, span.size}, dev.storage);
    if (s.flag("claim", true)) m.claim(s.name(), fixed_list(hal::ResourceType::port, span.base, span.size));
}

}  // namespace

// Returns a fresh table by value, so additions by a caller do not affect later calls. The memory
// and rom kinds share one factory and differ in the read_only flag.
DeviceKinds standard_device_kinds() {
    DeviceKinds k;
    k.add("host-bridge", add_host_bridge);
    k.add("pci-device", add_pci_device);
    k.add("pci-bridge", add_pci_bridge);
    k.add("memory", [](Machine& m, SectionReader& s) { add_fixed_memory(m, s, false); });
    k.add("rom", [](Machine& m, SectionReader& s) { add_fixed_memory(m, s, true); });
    k.add("reserved", add_reserved);
    k.add("reserved-ports", add_reserved_ports);
    k.add("port-registers", add_port_registers);
    return k;
}

}  // namespace tarnwick::sim

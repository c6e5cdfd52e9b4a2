#include "sim/machine.h"

#include <algorithm>
#include <stdexcept>

#include "sim/device_kinds.h"

namespace tarnwick::sim {

namespace {
constexpr uint64_t kLegacyHoleBase = 0xA0000;
constexpr uint64_t kLegacyHoleEnd = 0x100000;
}  // namespace

Machine::Machine(const MachineConfig& config)
    : config_(config),
      ram_(config.ram_size),
      topology_(memory_, ports_),
      config_ports_(topology_),
      lines_(config.interrupt_lines) {
    // PC layout: RAM below 640 K and from 1 MB up; the legacy hole between
    // belongs to video memory and the BIOS.
    std::vector<AddressMap::RamSegment> segs;
    const uint64_t size = ram_.size();
    segs.push_back({hal::AddressRange{0, std::min(size, kLegacyHoleBase)}, 0});
    if (size > kLegacyHoleEnd)
        segs.push_back({hal::AddressRange{kLegacyHoleEnd, size - kLegacyHoleEnd}, kLegacyHoleEnd});
    memory_.set_ram(ram_, std::move(segs));
    config_ports_.attach(ports_);
    hal::FullDescriptor ports;
    ports.partials.push_back(hal::PartialDescriptor::port(0xCF8, 8, hal::ShareDisposition::device_exclusive));
    claim("pci-configuration", hal::ResourceList{{ports}});
}

Machine::~Machine() {
    // Functions die with devices_; the topology must not reach them after.
    topology_.detach_all();
}

// Names are not checked for duplicates: the first device added wins. The machine keeps ownership
// of the result.
Device* Machine::find_device(std::string_view name) const {
    for (const auto& d : devices_) {
        if (d.name == name) return d.device.get();
    }
    return nullptr;
}

void Machine::add_memory_range(hal::AddressRange range, MmioTarget& target, uint64_t target_offset) {
    memory_.add(AddressMap::Layer::fixed, range, target, target_offset);
}

void Machine::add_port_range(hal::AddressRange range, MmioTarget& target, uint64_t target_offset) {
    ports_.add(PortBus::Layer::fixed, range, target, target_offset);
}

void Machine::claim(std::string owner, hal::ResourceList resources) {
    claims_.push_back(hal::HardwareClaim{std::move(owner), std::move(resources)});
}

unsigned Machine::routed_line(uint32_t device, unsigned pin) const {
    if (pin == 0 || config_.pci_irqs.empty()) return 0xFF;
    return config_.pci_irqs[(device + pin - 1) % config_.pci_irqs.size()];
}

InterruptPin Machine::interrupt_pin(unsigned line) { return InterruptPin(lines_, line); }

void Machine::add_pci_function(std::string name, uint32_t segment, uint32_t device, uint32_t function, PciHeader& fn,
                               std::optional<unsigned> irq) {
    topology_.attach(segment, device, function, fn);
    const unsigned pin = fn.config_read(pci::kInterruptPin, 1);
    if (pin >= 1 && pin <= 4) {
        const unsigned line = irq ? *irq : routed_line(device, pin);
        if (line >= lines_.count())
            throw std::invalid_argument("interrupt line " + std::to_string(line) + " does not exist");
        fn.attach_interrupt(InterruptPin(lines_, line));
    }
    pci_.push_back(PciEntry{std::move(name), hal::PciLocation{segment, device, function}, &fn});
}

void Machine::add_pci_bridge(std::string name, uint32_t segment, uint32_t device, uint32_t function, PciHeader& bridge,
                             uint32_t secondary, uint32_t subordinate) {
    topology_.attach_bridge(segment, device, function, bridge, secondary);
    PciEntry e{std::move(name), hal::PciLocation{segment, device, function},
               &bridge,         true,
               secondary,       std::max(secondary, subordinate)};
    pci_.push_back(std::move(e));
}

std::vector<hal::AddressRange> Machine::dma_ram() const {
    const uint64_t top = config_.os_memory == 0 ? ~0ull : config_.os_memory;
    std::vector<hal::AddressRange> out;
    for (const auto& r : memory_.ram_ranges()) {
        // The first megabyte stays with the firmware and real-mode code.
        const uint64_t lo = std::max(r.base, kLegacyHoleEnd);
        // With 256 MB of RAM and os_memory at 64 MB this yields 63 MB from 0x100000. The segment
        // below 640 K ends under `lo` and drops out.
        const uint64_t hi = std::min(r.end(), top);
        if (hi > lo) out.push_back(hal::AddressRange{lo, hi - lo});
    }
    return out;
}

std::vector<hal::PciClaim> Machine::pci_claims() {
    std::vector<hal::PciClaim> out;
    for (const auto& e : pci_) {
        hal::FullDescriptor full;
        full.interface_type = hal::InterfaceType::pci;
        full.bus_number = static_cast<int32_t>(e.location.bus);
        for (const auto& d : e.function->decodes()) {
            const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(d.range.length, 0xFFFFFFFFu));
            if (d.space == PciDecode::Space::io) {
                full.partials.push_back(
                    hal::PartialDescriptor::port(d.range.base, len, hal::ShareDisposition::device_exclusive));
            } else {
                full.partials.push_back(
                    hal::PartialDescriptor::memory(d.range.base, len, hal::ShareDisposition::device_exclusive));
            }
        }
        hal::ResourceList list;
        list.lists.push_back(std::move(full));
        out.push_back(hal::PciClaim{e.location, std::move(list)});
    }
    return out;
}

std::unique_ptr<Machine> Machine::build(const MachineDescription& description, const DeviceKinds& kinds) {
    MachineConfig config;
    const Section* machine_section = nullptr;
    // Without a break, the last section marked as machine is the one used.
    for (const auto& s : description.sections) {
        if (s.is_machine) machine_section = &s;
    }
    if (!machine_section) throw DescriptionError(description.source, 1, "expected a [machine] section");
    {
        SectionReader r(description, *machine_section);
        config.name = r.text("name", config.name);
        config.cpu_model = r.text("cpu_model", config.cpu_model);
        config.ram_size = r.number_in("ram", config.ram_size, 1ull << 20, 64ull << 30);
        // `ram` has to be read first, as it is the upper bound here; likewise interrupt_lines
        // before pci_irqs.
        config.os_memory = r.number_in("os_memory", 0, 0, config.ram_size);
        config.interrupt_lines = static_cast<unsigned>(r.number_in("interrupt_lines", config.interrupt_lines, 1, 256));
        const auto mem = r.range("pci_memory", {config.pci_windows.memory.base, config.pci_windows.memory.last()});
        config.pci_windows.memory = hal::AddressRange{mem.first, mem.last - mem.first + 1};
        const auto io = r.range("pci_io", {config.pci_windows.io.base, config.pci_windows.io.last()});
        if (io.last > 0xFFFF) r.fail("pci_io", "I/O ports end at 0xFFFF");
        // The range names its first and last port, hence the + 1: 0x1000 to 0xFFFF is 0xF000
        // ports.
        config.pci_windows.io = hal::AddressRange{io.first, io.last - io.first + 1};
        if (r.has("pci_irqs")) {
            config.pci_irqs.clear();
            for (uint8_t b : r.bytes("pci_irqs")) {
                if (b >= config.interrupt_lines) r.fail("pci_irqs", "line " + std::to_string(b) + " does not exist");
                config.pci_irqs.push_back(b);
            }
            if (config.pci_irqs.empty()) r.fail("pci_irqs", "expected at least one line");
        }
        r.finish();
    }
    auto m = std::make_unique<Machine>(config);
    // Factories run in the order of the sections, so a bridge must stand before the devices on its
    // secondary bus.
    for (const auto& s : description.sections) {
        if (s.is_machine) continue;
        SectionReader r(description, s);
        const std::string kind = r.required_text("kind");
        const DeviceFactory* factory = kinds.find(kind);
        if (!factory) {
            std::string known;
            for (const auto& k : kinds.names()) known += (known.empty() ? "" : ", ") + k;
            r.fail("kind", "unknown device kind '" + kind + "' (known: " + known + ")");
        }
        try {
            (*factory)(*m, r);
        } catch (const DescriptionError&) {
            // This error carries its own place in the description. The handler below gives other
            // errors, such as a bad line from add_pci_function(), that of the section.
            throw;
        } catch (const std::exception& e) {
            r.fail_section(e.what());
        }
        r.finish();
    }
    // Placement needs the full set of BARs and claims, so it follows the last factory.
    m->run_firmware();
    return m;
}

std::unique_ptr<Machine> Machine::build_default() {
    return build(parse_description(default_description(), "built-in machine"), standard_device_kinds());
}

}  // namespace tarnwick::sim

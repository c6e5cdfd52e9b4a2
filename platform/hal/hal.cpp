// Hal: construction, configuration space, translation, interrupt vectors,
// DMA adapters, device memory and ports.  Slot resource assignment is in
// slot_resources.cpp.
#include "platform/hal/hal.h"

#include <algorithm>
#include <atomic>

namespace tarnwick::hal {

using platform::NTSTATUS;

namespace {

std::atomic<Hal*> g_current{nullptr};

constexpr uint64_t kPageSize = 4096;

bool is_pci_config(BusDataType type) { return type == BusDataType::pci_configuration; }

bool one_to_one_bus(InterfaceType t) {
    return t == InterfaceType::internal || t == InterfaceType::isa || t == InterfaceType::eisa ||
           t == InterfaceType::pci;
}

}  // namespace

Hal::Hal(Machine& machine, platform::InterruptVectors& vectors, ResourceMap* resource_map)
    : machine_(machine),
      vectors_(vectors),
      resource_map_(resource_map),
      interrupts_(machine.interrupts(), vectors),
      contiguous_(machine.memory(), machine.dma_ram()) {}

Hal::~Hal() {
    Hal* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

uint32_t Hal::get_bus_data_by_offset(BusDataType type, uint32_t bus, uint32_t slot, std::span<uint8_t> buffer,
                                     uint32_t offset) {
    if (!is_pci_config(type)) return 0;
    const PciSlotNumber s = PciSlotNumber::from(slot);
    const PciLocation at{bus, s.device, s.function};
    uint32_t vendor = 0;
    const auto r = machine_.pci().config_read(at, 0, 2, vendor);
    if (r == PciConfigResult::no_bus) return 0;
    if (r == PciConfigResult::no_device || vendor == kPciInvalidVendorId) {
        if (buffer.size() < 2) return 0;
        buffer[0] = 0xFF;
        buffer[1] = 0xFF;
        return 2;
    }
    if (offset >= 256) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(buffer.size(), 256 - offset));
    // Whole aligned dwords, each read once.
    for (uint32_t d = offset & ~3u; d < offset + n; d += 4) {
        uint32_t v = 0;
        machine_.pci().config_read(at, d, 4, v);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t pos = d + i;
            if (pos >= offset && pos < offset + n) buffer[pos - offset] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    return n;
}

uint32_t Hal::set_bus_data_by_offset(BusDataType type, uint32_t bus, uint32_t slot,
                                     std::span<const uint8_t> buffer, uint32_t offset) {
    if (!is_pci_config(type)) return 0;
    const PciSlotNumber s = PciSlotNumber::from(slot);
    const PciLocation at{bus, s.device, s.function};
    uint32_t vendor = 0;
    const auto r = machine_.pci().config_read(at, 0, 2, vendor);
    if (r != PciConfigResult::ok || vendor == kPciInvalidVendorId) return 0;
    if (offset >= 256) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(buffer.size(), 256 - offset));
    uint32_t done = 0;
    while (done < n) {
        const uint32_t pos = offset + done;
        unsigned size = 1;
        if (pos % 4 == 0 && n - done >= 4) {
            size = 4;
        } else if (pos % 2 == 0 && n - done >= 2) {
            size = 2;
        }
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i) v |= static_cast<uint32_t>(buffer[done + i]) << (8 * i);
        machine_.pci().config_write(at, pos, size, v);
        done += size;
    }
    return n;
}

std::optional<uint32_t> Hal::read_pci_config32(uint32_t bus, PciSlotNumber slot, uint32_t offset) {
    uint8_t b[4] = {};
    if (offset % 4 != 0 || get_bus_data_by_offset(BusDataType::pci_configuration, bus, slot.value(), b, offset) != 4)
        return std::nullopt;
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

bool Hal::write_pci_config32(uint32_t bus, PciSlotNumber slot, uint32_t offset, uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return offset % 4 == 0 &&
           set_bus_data_by_offset(BusDataType::pci_configuration, bus, slot.value(), b, offset) == 4;
}

std::vector<PciFunctionInfo> Hal::enumerate_pci() {
    std::vector<PciFunctionInfo> out;
    auto& pci = machine_.pci();
    for (uint32_t bus : pci.buses()) {
        for (uint32_t dev = 0; dev < 32; ++dev) {
            for (uint32_t fn = 0; fn < 8; ++fn) {
                const PciLocation at{bus, dev, fn};
                uint32_t id = 0, cls = 0, hdr = 0;
                if (pci.config_read(at, 0, 4, id) != PciConfigResult::ok || (id & 0xFFFF) == kPciInvalidVendorId) {
                    if (fn == 0) break;
                    continue;
                }
                pci.config_read(at, 8, 4, cls);
                pci.config_read(at, 0x0E, 1, hdr);
                out.push_back(PciFunctionInfo{at, static_cast<uint16_t>(id), static_cast<uint16_t>(id >> 16),
                                              static_cast<uint8_t>(cls), cls >> 8, static_cast<uint8_t>(hdr & 0x7F)});
                if (fn == 0 && !(hdr & 0x80)) break;
            }
        }
    }
    return out;
}

bool Hal::translate_bus_address(InterfaceType bus_type, uint32_t bus, uint64_t bus_address, AddressSpace& space,
                                uint64_t& translated) {
    if (!one_to_one_bus(bus_type)) return false;
    if (bus_type == InterfaceType::pci) {
        const auto buses = machine_.pci().buses();
        if (std::find(buses.begin(), buses.end(), bus) == buses.end()) return false;
    } else if (bus != 0) {
        return false;
    }
    if (space == AddressSpace::io) {
        if (bus_address > 0xFFFF) return false;
    } else if (space == AddressSpace::memory) {
        const bool wide = bus_type == InterfaceType::internal || bus_type == InterfaceType::pci;
        if (!wide && bus_address > 0xFFFFFFFFull) return false;
    } else {
        return false;
    }
    translated = bus_address;
    return true;
}

uint32_t Hal::get_interrupt_vector(InterfaceType bus_type, uint32_t bus, uint32_t level, uint32_t,
                                   platform::KIRQL& irql, uint32_t& affinity) {
    if (!one_to_one_bus(bus_type)) return 0;
    if (bus_type == InterfaceType::pci) {
        const auto buses = machine_.pci().buses();
        if (std::find(buses.begin(), buses.end(), bus) == buses.end()) return 0;
    } else if (bus != 0) {
        return 0;
    }
    if (level >= interrupts_.line_count()) return 0;
    irql = interrupts_.irql_for_line(level);
    affinity = 1;
    return interrupts_.vector_for_line(level);
}

NTSTATUS Hal::connect_interrupt(platform::InterruptServiceRoutine isr, void* context,
                                const platform::InterruptConfig& config,
                                std::shared_ptr<platform::InterruptLock> lock,
                                std::unique_ptr<platform::InterruptObject>& out) {
    const auto line = interrupts_.line_for_vector(config.vector);
    if (!line) return platform::STATUS_INVALID_PARAMETER;
    // The trigger mode is the line's: programmed before the routine can be
    // called, so that an edge arriving meanwhile is kept.
    if (vectors_.connected(config.vector) == 0) interrupts_.set_mode(*line, config.mode);
    const NTSTATUS status =
        platform::InterruptObject::connect(vectors_, std::move(isr), context, config, std::move(lock), out);
    if (status == platform::STATUS_SUCCESS) interrupts_.kick();
    return status;
}

std::unique_ptr<DmaAdapter> Hal::get_adapter(const DeviceDescription& description, uint32_t& map_registers) {
    if (!description.master) return nullptr;
    const uint64_t pages = (static_cast<uint64_t>(description.maximum_length) + kPageSize - 1) / kPageSize + 1;
    map_registers = static_cast<uint32_t>(std::min<uint64_t>(pages, 0xFFFFFFFFu));
    return std::make_unique<DmaAdapter>(contiguous_, description, map_registers);
}

std::unique_ptr<IoSpace> Hal::map_io_space(uint64_t physical, uint64_t length, CacheType cache) {
    auto mapping = machine_.memory().map(physical, length);
    if (!mapping) return nullptr;
    return std::make_unique<IoSpace>(std::move(mapping), cache, machine_.memory().ram_view(physical, length));
}

uint8_t Hal::read_port_uchar(uint32_t port) { return static_cast<uint8_t>(machine_.ports().in(port, 1)); }
uint16_t Hal::read_port_ushort(uint32_t port) { return static_cast<uint16_t>(machine_.ports().in(port, 2)); }
uint32_t Hal::read_port_ulong(uint32_t port) { return machine_.ports().in(port, 4); }
void Hal::write_port_uchar(uint32_t port, uint8_t value) { machine_.ports().out(port, 1, value); }
void Hal::write_port_ushort(uint32_t port, uint16_t value) { machine_.ports().out(port, 2, value); }
void Hal::write_port_ulong(uint32_t port, uint32_t value) { machine_.ports().out(port, 4, value); }

void Hal::read_port_buffer_uchar(uint32_t port, std::span<uint8_t> buffer) {
    for (auto& v : buffer) v = read_port_uchar(port);
}
void Hal::read_port_buffer_ushort(uint32_t port, std::span<uint16_t> buffer) {
    for (auto& v : buffer) v = read_port_ushort(port);
}
void Hal::read_port_buffer_ulong(uint32_t port, std::span<uint32_t> buffer) {
    for (auto& v : buffer) v = read_port_ulong(port);
}
void Hal::write_port_buffer_uchar(uint32_t port, std::span<const uint8_t> buffer) {
    for (auto v : buffer) write_port_uchar(port, v);
}
void Hal::write_port_buffer_ushort(uint32_t port, std::span<const uint16_t> buffer) {
    for (auto v : buffer) write_port_ushort(port, v);
}
void Hal::write_port_buffer_ulong(uint32_t port, std::span<const uint32_t> buffer) {
    for (auto v : buffer) write_port_ulong(port, v);
}

Hal* current_hal() { return g_current.load(); }

ScopedCurrentHal::ScopedCurrentHal(Hal& hal) : previous_(g_current.exchange(&hal)) {}
ScopedCurrentHal::~ScopedCurrentHal() { g_current.store(previous_); }

}  // namespace tarnwick::hal

// PCI configuration space: bus data by offset, word forms, enumeration.
#include <algorithm>

#include "platform/hal/hal.h"
#include "platform/le_fields.h"

namespace tarnwick::hal {

namespace {
bool is_pci_config(BusDataType type) { return type == BusDataType::pci_configuration; }
}  // namespace

// Returns the number of bytes placed in buffer. An absent function is told apart from an absent
// bus: the first gives 2 with an all-ones vendor ID, the second gives 0.
uint32_t Hal::get_bus_data_by_offset(BusDataType type, uint32_t bus, uint32_t slot, std::span<uint8_t> buffer,
                                     uint32_t offset) {
    if (!is_pci_config(type)) return 0;
    const PciSlotNumber s = PciSlotNumber::from(slot);
    const PciLocation at{bus, s.device, s.function};
    uint32_t vendor = 0;
    const auto r = machine_.pci().config_read(at, 0, 2, vendor);
    if (r == PciConfigResult::no_bus) return 0;
    if (r == PciConfigResult::no_device || vendor == kPciInvalidVendorId) {
        // The two-byte answer needs room for both bytes; a smaller buffer is left untouched.
        if (buffer.size() < 2) return 0;
        buffer[0] = 0xFF;
        buffer[1] = 0xFF;
        return 2;
    }
    if (offset >= 256) return 0;
    // Clamped to the end of the 256-byte space: offset 250 with a 16-byte buffer gives 6.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(buffer.size(), 256 - offset));
    // Whole aligned dwords, each read once.
    for (uint32_t d = offset & ~3u; d < offset + n; d += 4) {
        uint32_t v = 0;
        machine_.pci().config_read(at, d, 4, v);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t pos = d + i;
            // Drops the bytes of the dword that lie outside the request. For 4 bytes at offset 6,
            // the dword at 4 supplies its upper two bytes to buffer[0..1] and the dword at 8 its
            // lower two to buffer[2..3].
            if (pos >= offset && pos < offset + n) buffer[pos - offset] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    return n;
}

uint32_t Hal::set_bus_data_by_offset(BusDataType type, uint32_t bus, uint32_t slot, std::span<const uint8_t> buffer,
                                     uint32_t offset) {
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
    return platform::get_le32(b, 0);
}

bool Hal::write_pci_config32(uint32_t bus, PciSlotNumber slot, uint32_t offset, uint32_t value) {
    uint8_t b[4];
    platform::put_le32(b, 0, value);
    return offset % 4 == 0 && set_bus_data_by_offset(BusDataType::pci_configuration, bus, slot.value(), b, offset) == 4;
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
                    // A device must implement function 0, so its absence ends the device. Higher
                    // functions may have gaps and are skipped one at a time.
                    if (fn == 0) break;
                    continue;
                }
                pci.config_read(at, 8, 4, cls);
                pci.config_read(at, 0x0E, 1, hdr);
                // The ID dword holds the vendor in its low half and the device in its high half:
                // 0x56781234 gives 0x1234, then 0x5678. In the dword at 8 the low byte is the
                // revision and the upper 24 bits are the class code. Bit 7 of the header type is
                // the multi-function flag, so it is stripped from the layout number.
                out.push_back(PciFunctionInfo{at, static_cast<uint16_t>(id), static_cast<uint16_t>(id >> 16),
                                              static_cast<uint8_t>(cls), cls >> 8, static_cast<uint8_t>(hdr & 0x7F)});
                // Without the multi-function flag the other functions are not probed, since a
                // single-function device may answer at all of them.
                if (fn == 0 && !(hdr & 0x80)) break;
            }
        }
    }
    return out;
}

}  // namespace tarnwick::hal

#include "sim/chassis/chassis_text.h"

#include <cstdio>

#include "sim/chassis/chassis_devices.h"

namespace tarnwick::sim::chassis {

std::string pc_description(const PcDescription& pc) {
    std::string t;
    t += "[machine]\nname = " + pc.name + "\ncpu_model = " + pc.cpu_model + "\n";
    t += pc.small_memory ? "ram = 64M\nos_memory = 48M\n" : "ram = 256M\nos_memory = 192M\n";
    t += "pci_memory = 0xE0000000-0xFEBFFFFF\npci_io = 0x1000-0xFFFF\ninterrupt_lines = 24\npci_irqs = 11 11 11 11\n\n";
    t += "[device host-bridge]\nkind = host-bridge\nslot = 0\n\n";
    t += "[device legacy-video]\nkind = memory\nbase = 0xA0000\nsize = 0x20000\n\n";
    if (pc.bios_signature) {
        // The board's BIOS carries its signature word 3556h at F0000h.
        t += "[device system-bios]\nkind = rom\nbase = 0xE0000\nsize = 0x10000\n\n";
        t += "[device bios-signature]\nkind = rom\nbase = 0xF0000\nsize = 0x10000\ncontents = 0x56 0x35\n\n";
    } else {
        t += "[device system-bios]\nkind = rom\nbase = 0xE0000\nsize = 0x20000\n\n";
    }
    // The interrupt controllers and the boot flash; FED00000h-FEDFFFFFh
    // stays free, where the driver's default setting puts a bridge's
    // registers.
    t += "[device io-apic]\nkind = reserved\nbase = 0xFEC00000\nsize = 0x00100000\n\n";
    t += "[device chipset-top]\nkind = reserved\nbase = 0xFEE00000\nsize = 0x01200000\n\n";
    return t;
}

std::string built_in_vme_parts() {
    std::string t =
        "# Memory where the examples and the checkout program look: A16 bytes 5\n"
        "# and 6, A32 A000h for 100h bytes, A24 from 0.  A32 address 0 is empty.\n"
        "[device a16-memory]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x1000\n\n"
        "[device a24-memory]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 1M\n\n"
        "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 1M\n\n"
        "# An interrupter module on every level, idle until the chassis tool\n"
        "# raises it (`tarnwick irq`), each with a release register at A16\n"
        "# FFE0h + 2 x level; and another board's master (`tarnwick bus`).\n";
    for (int level = 1; level <= 7; ++level) {
        const std::string n = std::to_string(level);
        char release[8];
        std::snprintf(release, sizeof release, "0x%X", 0xFFE0 + 2 * level);
        t += "[device irq" + n + "]\nkind = vme-interrupter\nlevel = " + n + "\nslot = " + std::to_string(level + 1) +
             "\nrelease_space = A16\nrelease_address = " + release + "\n\n";
    }
    t += "[device remote]\nkind = vme-remote-master\nslot = 9\n";
    return t;
}

vme::MemoryBoard* find_memory(const Machine& machine, std::string_view name) {
    auto* dev = dynamic_cast<MemoryDevice*>(machine.find_device(name));
    return dev ? &dev->board() : nullptr;
}

}  // namespace tarnwick::sim::chassis

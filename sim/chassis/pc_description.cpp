#include "sim/chassis/pc_description.h"

#include <cstdio>

namespace tarnwick::sim::chassis {

std::string pc_description(const PcLayout& l) {
    const std::string row(l.row);
    std::string t;
    t += "# A VME processor board of row " + row + " in a chassis.\n";
    t += "[machine]\nname = " + row + " chassis\ncpu_model = " + row + "\n";
    t += "ram = " + std::string(l.ram) + "\nos_memory = " + std::string(l.os_memory) + "\n";
    t += "pci_memory = " + std::string(l.pci_memory) + "\n";
    t += "pci_io = 0x1000-0xFFFF\ninterrupt_lines = 24\npci_irqs = 11 11 11 11\n\n";
    t += "[device host-bridge]\nkind = host-bridge\nslot = 0\n\n";
    t += "[device legacy-video]\nkind = memory\nbase = 0xA0000\nsize = 0x20000\n\n";
    t += l.bios;
    // The interrupt controllers and the boot flash; FED00000h-FEDFFFFFh
    // stays free, where the driver's default setting puts a bridge's
    // registers.
    t += "[device io-apic]\nkind = reserved\nbase = 0xFEC00000\nsize = 0x00100000\n\n";
    t += "[device chipset-top]\nkind = reserved\nbase = 0xFEE00000\nsize = 0x01200000\n\n";
    t += "[device vme]\nkind = vme-backplane\n\n";
    return t;
}

std::string example_devices() {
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

}  // namespace tarnwick::sim::chassis

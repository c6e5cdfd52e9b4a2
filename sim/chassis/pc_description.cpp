#include "sim/chassis/pc_description.h"

namespace tarnwick::sim::chassis {

std::string pc_description(const PcOptions& o) {
    const std::string row(o.row);
    std::string t;
    t += "# A VME processor board of row " + row + " in a chassis.\n";
    t += "[machine]\nname = " + row + " chassis\ncpu_model = " + row + "\n";
    t += "ram = " + std::string(o.ram) + "\nos_memory = " + std::string(o.os_memory) + "\n";
    t += "pci_memory = 0xE0000000-0xFEBFFFFF\npci_io = 0x1000-0xFFFF\ninterrupt_lines = 24\npci_irqs = 11 11 11 11\n\n";
    t += "[device host-bridge]\nkind = host-bridge\nslot = 0\n\n";
    t += "[device legacy-video]\nkind = memory\nbase = 0xA0000\nsize = 0x20000\n\n";
    if (o.bios.empty())
        t += "[device system-bios]\nkind = rom\nbase = 0xE0000\nsize = 0x20000\n\n";
    else
        t += std::string(o.bios);
    // The interrupt controllers and the boot flash; FED00000h-FEDFFFFFh
    // stays free, where the driver's default setting puts the bridge's
    // registers.
    t += "[device io-apic]\nkind = reserved\nbase = 0xFEC00000\nsize = 0x00100000\n\n";
    t += "[device chipset-top]\nkind = reserved\nbase = 0xFEE00000\nsize = 0x01200000\n\n";
    t += "[device vme]\nkind = vme-backplane\n\n";
    return t;
}

}  // namespace tarnwick::sim::chassis

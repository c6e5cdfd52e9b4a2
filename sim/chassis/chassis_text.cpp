#include "sim/chassis/chassis_text.h"

#include <cctype>
#include <cstdio>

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

std::string row_kind(std::string_view row) {
    std::string out(row);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string board_section(std::string_view kind, std::optional<uint8_t> revision, bool system_controller) {
    std::string t = "[device board]\nkind = " + std::string(kind) + "\n";
    if (revision) t += "revision = " + std::to_string(*revision) + "\n";
    t += std::string("system_controller = ") + (system_controller ? "yes" : "no") + "\n\n";
    return t;
}

std::string built_in_vme_devices() {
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

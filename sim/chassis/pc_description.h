// The PC part of a chassis description: the machine section of a VME
// processor board of a CPU model row (RAM, PCI windows, interrupt routing),
// its host bridge, legacy video memory, BIOS, the interrupt controllers and
// boot flash, and the backplane (device vme).  Each bridge's chassis appends
// its board and the memory boards.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::sim::chassis {

struct PcOptions {
    std::string_view row;              // the CPU_Model name
    std::string_view ram = "256M";
    std::string_view os_memory = "192M";
    // Description text of the BIOS ROM; empty: a plain 128 KB BIOS at E0000h.
    std::string_view bios;
};

std::string pc_description(const PcOptions& options);

}  // namespace tarnwick::sim::chassis

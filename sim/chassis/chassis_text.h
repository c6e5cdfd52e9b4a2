// Description text every bridge's chassis shares: the PC part (the machine
// section of a VME processor board of a CPU model row with RAM, PCI windows
// and interrupt routing, its host bridge, legacy video memory, BIOS, the
// interrupt controllers and boot flash, and the backplane, device vme), and
// the VME devices of a built-in chassis.  Each bridge's chassis puts its
// board between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::sim::chassis {

struct PcOptions {
    std::string_view row;  // the CPU_Model name
    std::string_view ram = "256M";
    std::string_view os_memory = "192M";
    // Description text of the BIOS ROM; empty: a plain 128 KB BIOS at E0000h.
    std::string_view bios;
};

std::string pc_description(const PcOptions& options);

// A row's board kind: its name in lower case.
std::string row_kind(std::string_view row);
// The board's section (device "board") of a chassis description.
std::string board_section(std::string_view kind, std::optional<uint8_t> revision, bool system_controller);

// Memory at A16 0..FFFh, A24 0..FFFFFh and A32 8000h..10_7FFFh (where the
// examples and the checkout program look; A32 address 0 stays empty, a bus
// error), an idle interrupter on every level and another board's master.
std::string built_in_vme_devices();

}  // namespace tarnwick::sim::chassis

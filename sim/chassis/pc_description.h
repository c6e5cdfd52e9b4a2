// Description text of the PC around a VME processor board, and of the
// devices on the backplane the examples and the checkout program use.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::sim::chassis {

struct PcLayout {
    std::string_view row;  // CPU model row: the machine's name and cpu_model
    std::string_view ram = "256M";
    std::string_view os_memory = "192M";
    std::string_view pci_memory = "0xE0000000-0xFEBFFFFF";
    // The BIOS ROM sections (the board decides what else lies below 1 MB).
    std::string_view bios = "[device system-bios]\nkind = rom\nbase = 0xE0000\nsize = 0x20000\n\n";
};

// [machine] with the layout's settings, the host bridge at 0:0, video memory
// at A0000h, the BIOS, the interrupt controllers and boot flash at the top of
// the 32-bit space (FED00000h-FEDFFFFFh stays free), and the backplane
// (device vme).  The board's own section comes after it.
std::string pc_description(const PcLayout& layout);

// The devices of a chassis the examples and the checkout program run on:
// memory where they look (A16 bytes 5 and 6 in 0..FFFh, A24 from 0 for 1 MB,
// A32 A000h for 100h bytes in 8000h + 1 MB; A32 address 0 is empty), an idle
// interrupter module on every level with a release register at A16 FFE0h +
// 2 x level, and another board's master (the chassis tool drives both).
std::string example_devices();

}  // namespace tarnwick::sim::chassis

// Description text every simulated chassis shares, whatever bridge the PC
// reaches VME through: the PC around the bridge, and the VME parts of the
// built-in chassis.
#pragma once

#include <string>
#include <string_view>

#include "sim/machine.h"
#include "sim/vme/memory_board.h"

namespace tarnwick::sim::chassis {

// The [machine] section and the devices every PC has: host bridge, video
// memory, BIOS, the interrupt controllers and the chipset range at the top
// (FED00000h-FEDFFFFFh stays free, where a bridge's registers may move).
struct PcDescription {
    std::string name;
    std::string cpu_model;
    bool small_memory = false;    // 64 MB (48 MB the operating system's) instead of 256 MB
    bool bios_signature = false;  // the BIOS carries the word 3556h at F0000h
};
std::string pc_description(const PcDescription& pc);

// The VME parts of the built-in chassis: memory at A16 0..FFFh, A24
// 0..FFFFFh and A32 8000h..10_7FFFh (A32 address 0 is empty: a bus error),
// an idle interrupter on every level and another board's master.
std::string built_in_vme_parts();

// A memory board by its device name (null if there is none).
vme::MemoryBoard* find_memory(const Machine& machine, std::string_view name);

}  // namespace tarnwick::sim::chassis

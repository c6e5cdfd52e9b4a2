// The XVME-674 in machine descriptions: the board's device kind and the
// chassis of CPU model row XVME674.
//
//   [device board]
//   kind = xvme674
//   system_controller = yes   # the system controller jumper
//   vme_slot = 1              # place on the acknowledge daisy chain
//   backplane = vme
//
// The backplane, memory boards, interrupters and other masters are the
// common chassis parts (sim/chassis/chassis_devices.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "sim/chassis/chassis_parts.h"
#include "sim/device_kinds.h"
#include "sim/xvme674/board.h"

namespace tarnwick::sim::xvme674 {

inline constexpr std::string_view kRow = "XVME674";

// Adds the xvme674 kind.
void add_device_kinds(DeviceKinds& kinds);
// The standard kinds, the chassis parts (backplanes on `clock`) and xvme674.
DeviceKinds chassis_device_kinds(platform::Clock& clock, bool cycle_log = true);

struct ChassisOptions {
    bool system_controller = true;
    // Description text appended to the chassis (memory boards and the like).
    std::string extra;
};

// A PC-compatible board with 32 MB of RAM (the low 24 MB the operating
// system's, the top 8 MB free for slave RAM inside a 32 MB slave window),
// video memory at A0000h, the BIOS at F0000h (E0000h is the paged window),
// the backplane and the board (device "board").  PCI devices go to
// 20000000h..3FFFFFFFh, clear of the fixed windows.
std::string chassis_description(const ChassisOptions& options = {});
// The row's chassis with the example devices (sim/chassis/pc_description.h).
std::string example_chassis_description();

using Chassis = chassis::ChassisParts<Board>;
// Builds a machine from description text (throws DescriptionError).
Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source = "chassis",
                      bool cycle_log = true);
Chassis build_row_chassis(platform::Clock& clock, const ChassisOptions& options = {});

}  // namespace tarnwick::sim::xvme674

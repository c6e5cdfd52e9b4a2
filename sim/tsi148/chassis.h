// VME chassis of the board with this bridge chip in machine descriptions:
// the board's device kinds (beside the backplane and memory boards of
// sim/chassis), the description text of its chassis, and its built-in
// chassis.
//
//   [device board]
//   kind = radstonese1        # or: kind = tsi148-board
//   revision = 1              # optional: another chip revision
//   system_controller = yes
//   vme_slot = 1
//
// The board names its backplane with `backplane = NAME` (default: the device
// called vme); the backplane's section comes first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "sim/chassis/chassis_devices.h"
#include "sim/chassis/chassis_parts.h"
#include "sim/device_kinds.h"
#include "sim/tsi148/board.h"

namespace tarnwick::sim::tsi148 {

// Adds tsi148-board and the row's kind (its name in lower case) to `kinds`.
void add_device_kinds(DeviceKinds& kinds);
// The standard kinds plus the backplane, memory boards and this board.
// cycle_log: whether backplanes start with their cycle log on (a
// description's `log` setting decides for its own).
DeviceKinds chassis_device_kinds(platform::Clock& clock, bool cycle_log = true);

struct ChassisOptions {
    std::optional<uint8_t> revision;
    bool system_controller = true;
    // Description text appended to the chassis (memory boards and the like).
    std::string extra;
};

// Description text of the row's chassis: a PC with RAM, the legacy devices
// and BIOS, a backplane and the board (device "board").
std::string chassis_description(const ChassisOptions& options = {});
// The row's built-in chassis: the board as system controller with the
// example devices of sim/chassis (memory at A16 0..FFFh, A24 0..FFFFFh and
// A32 8000h..10_7FFFh, A32 address 0 empty: a bus error; an idle
// interrupter on every level, another board's master).
std::string default_chassis_description();

struct Chassis : chassis::ChassisParts<Board> {
    Tsi148Chip& chip() const { return board->chip(); }
};

// Builds a machine from description text (throws DescriptionError).
Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source = "chassis",
                      bool cycle_log = true);
Chassis build_row_chassis(platform::Clock& clock, const ChassisOptions& options = {});
Chassis build_default_chassis(platform::Clock& clock, bool cycle_log = true);

}  // namespace tarnwick::sim::tsi148

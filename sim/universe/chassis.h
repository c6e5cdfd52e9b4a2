// VME chassis with this bridge in machine descriptions: the device kinds
// for the processor boards with the bridge chip (beside the chassis parts of
// sim/chassis: backplane, memory boards, interrupters, another master), the
// description text of a chassis for a CPU model row, and the built-in
// default chassis.
//
//   [device board]
//   kind = xvme655            # a row name, or: kind = universe-board, row = XVME655
//   revision = 1              # optional: another chip than the row's usual one
//   system_controller = yes
//
// A board names its backplane with `backplane = NAME` (default: the device
// called vme); the backplane's section comes first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "sim/chassis/chassis_devices.h"
#include "sim/chassis/chassis_parts.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"
#include "sim/universe/boards.h"
#include "sim/vme/memory_board.h"

namespace tarnwick::sim::universe {

using chassis::BackplaneDevice;
using chassis::ChassisBus;
using chassis::MemoryDevice;

// The standard kinds, the chassis parts, universe-board and one kind per
// board row (the row name in lower case).  Backplanes run on `clock`.
DeviceKinds chassis_device_kinds(platform::Clock& clock, bool cycle_log = true);

struct ChassisOptions {
    std::optional<uint8_t> revision;  // chip revision instead of the row's usual one
    bool system_controller = true;
    // Description text appended to the chassis (memory boards and the like).
    std::string extra;
};

// Description text of a chassis: a PC of the row's kind with RAM, the
// legacy devices and BIOS, a backplane and the board (device "board").
std::string chassis_description(std::string_view row, const ChassisOptions& options = {});
// The built-in default chassis: row XVME655 as system controller with memory
// at A16 0..FFFh, A24 0..FFFFFh and A32 8000h..10_7FFFh (A32 address 0 is
// empty: a bus error), an idle interrupter on every level and another
// board's master.
std::string default_chassis_description();

// A built machine with handles on its chassis parts.
struct Chassis : chassis::ChassisParts<Board> {
    UniverseChip& chip() const { return board->chip(); }
};

// Builds a machine from description text (throws DescriptionError).
Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source = "chassis",
                      bool cycle_log = true);
// Builds the chassis of a row (throws std::invalid_argument for a row
// without this bridge chip).
Chassis build_chassis_for_row(std::string_view row, platform::Clock& clock, const ChassisOptions& options = {});
Chassis build_default_chassis(platform::Clock& clock, bool cycle_log = true);

}  // namespace tarnwick::sim::universe

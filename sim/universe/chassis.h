// VME chassis in machine descriptions: the device kinds for a backplane,
// VME memory boards and the processor boards with the bridge chip, the
// description text of a chassis for a CPU model row, and the built-in
// default chassis.
//
//   [device vme]
//   kind = vme-backplane
//   bus_timeout = 64          # microseconds, until a system controller sets it
//
//   [device a32-memory]
//   kind = vme-memory
//   space = A32               # A16, A24, A32, A64 or user
//   base = 0x8000
//   size = 1M
//
//   [device board]
//   kind = xvme655            # a row name, or: kind = universe-board, row = XVME655
//   revision = 1              # optional: another chip than the row's usual one
//   system_controller = yes
//
// A memory board or board names its backplane with `backplane = NAME`
// (default: the device called vme); the backplane's section comes first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "sim/chassis/vme_chassis.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"
#include "sim/universe/boards.h"

namespace tarnwick::sim::universe {

// The chassis parts every bridge shares, under the names this library has
// always given them.
using chassis::BackplaneDevice;
using chassis::ChassisBus;
using chassis::MemoryDevice;

// The standard kinds plus vme-backplane, vme-memory, universe-board and one
// kind per board row (the row name in lower case).  Backplanes run on `clock`.
DeviceKinds chassis_device_kinds(platform::Clock& clock);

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
// at A16 0..FFFh, A24 0..FFFFFh and A32 8000h..10_7FFFh; A32 address 0 is
// empty (a bus error).
std::string default_chassis_description();

// A built machine with handles on its chassis parts.
struct Chassis {
    std::unique_ptr<Machine> machine;
    BackplaneDevice* backplane = nullptr;  // the device called vme
    Board* board = nullptr;                // the device called board
    vme::Backplane& bus() const { return backplane->bus(); }
    UniverseChip& chip() const { return board->chip(); }
    // A memory board by its device name (null if there is none).
    vme::MemoryBoard* memory(std::string_view name) const;
};

// Builds a machine from description text (throws DescriptionError).
Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source = "chassis");
// Builds the chassis of a row (throws std::invalid_argument for a row
// without this bridge chip).
Chassis build_chassis_for_row(std::string_view row, platform::Clock& clock, const ChassisOptions& options = {});
Chassis build_default_chassis(platform::Clock& clock);

}  // namespace tarnwick::sim::universe

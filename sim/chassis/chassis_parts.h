// A built chassis machine with handles on the parts every chassis has,
// whatever bridge its board carries (the backplane and the memory boards),
// and the settings every board section has.  Each bridge's chassis adds a
// handle on its board.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "sim/chassis/chassis_devices.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"

namespace tarnwick::sim::chassis {

struct ChassisParts {
    std::unique_ptr<Machine> machine;
    BackplaneDevice* backplane = nullptr;  // the device called vme
    vme::Backplane& bus() const { return backplane->bus(); }
    // A memory board by its device name (null if there is none).
    vme::MemoryBoard* memory(std::string_view name) const;
};

// The settings every processor board's section has: `revision` (another
// chip revision), `system_controller` (default yes), `vme_slot` (1..21,
// default 1).
struct BoardSettings {
    std::optional<uint8_t> revision;
    bool system_controller = true;
    int vme_slot = 1;
};
BoardSettings read_board_settings(SectionReader& settings);

// Builds a machine from description text with the given kinds (throws
// DescriptionError) and finds its backplane.
ChassisParts build_parts(std::string_view description, const DeviceKinds& kinds, std::string_view source);

}  // namespace tarnwick::sim::chassis

// A built chassis machine with handles on the parts every chassis has,
// whatever bridge its board carries: the backplane and the memory boards.
// Each bridge's chassis adds a handle on its board.
#pragma once

#include <memory>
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

// Builds a machine from description text with the given kinds (throws
// DescriptionError) and finds its backplane.
ChassisParts build_parts(std::string_view description, const DeviceKinds& kinds, std::string_view source);

}  // namespace tarnwick::sim::chassis

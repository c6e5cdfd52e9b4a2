// The handles a test or the daemon keeps on a built chassis, whatever its
// processor board: the machine, the backplane (the device called vme), the
// board (the device called board) and the memory boards by name.
#pragma once

#include <memory>
#include <string_view>

#include "sim/chassis/chassis_devices.h"
#include "sim/machine.h"

namespace tarnwick::sim::chassis {

template <class Board>
struct ChassisParts {
    std::unique_ptr<Machine> machine;
    BackplaneDevice* backplane = nullptr;
    Board* board = nullptr;
    vme::Backplane& bus() const { return backplane->bus(); }
    // A memory board by its device name (null if there is none).
    vme::MemoryBoard* memory(std::string_view name) const {
        auto* dev = dynamic_cast<MemoryDevice*>(machine->find_device(name));
        return dev ? &dev->board() : nullptr;
    }
};

// Builds a machine from description text and finds its parts (throws
// DescriptionError).
template <class Board>
void build_chassis_parts(ChassisParts<Board>& parts, std::string_view description, const DeviceKinds& kinds,
                         std::string_view source) {
    parts.machine = Machine::build(parse_description(description, source), kinds);
    parts.backplane = dynamic_cast<BackplaneDevice*>(parts.machine->find_device("vme"));
    parts.board = dynamic_cast<Board*>(parts.machine->find_device("board"));
}

}  // namespace tarnwick::sim::chassis

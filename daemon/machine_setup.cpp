#include "daemon/machine_setup.h"

#include "sim/description.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"

namespace tarnwick::daemon {

LoadedMachine load_machine(const Options& options) {
    try {
        if (!options.machine) return {sim::Machine::build_default(), {}};
        return {sim::Machine::build(sim::load_description(*options.machine), sim::standard_device_kinds()), {}};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

}  // namespace tarnwick::daemon

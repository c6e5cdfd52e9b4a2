#include "daemon/machine_setup.h"

#include "sim/description.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"
#include "sim/universe/chassis.h"

namespace tarnwick::daemon {

LoadedMachine load_machine(const Options& options, platform::Clock& clock) {
    try {
        // The cycle log stays off unless a description turns it on (or the
        // chassis tool's trace does while it runs): with it on, every cycle
        // is recorded one by one.
        if (!options.machine) return {sim::universe::build_default_chassis(clock, false).machine, {}};
        return {sim::Machine::build(sim::load_description(*options.machine),
                                    sim::universe::chassis_device_kinds(clock, false)),
                {}};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

}  // namespace tarnwick::daemon

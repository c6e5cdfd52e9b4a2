#include "daemon/machine_setup.h"

#include "sim/description.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"
#include "sim/universe/chassis.h"
#include "sim/xvme674/chassis.h"

namespace tarnwick::daemon {

LoadedMachine load_machine(const Options& options, platform::Clock& clock) {
    try {
        if (!options.machine) return {sim::universe::build_default_chassis(clock).machine, {}};
        sim::DeviceKinds kinds = sim::universe::chassis_device_kinds(clock);
        sim::xvme674::add_device_kinds(kinds);
        return {sim::Machine::build(sim::load_description(*options.machine), kinds), {}};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

}  // namespace tarnwick::daemon

#include "daemon/machine_setup.h"

#include "platform/text.h"
#include "sim/description.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"
#include "sim/tsi148/chassis.h"
#include "sim/universe/chassis.h"

namespace tarnwick::daemon {

namespace {

// Every bridge's board kinds beside the standard and chassis kinds.
sim::DeviceKinds all_chassis_kinds(platform::Clock& clock) {
    sim::DeviceKinds kinds = sim::universe::chassis_device_kinds(clock);
    sim::tsi148::add_board_kinds(kinds);
    return kinds;
}

std::unique_ptr<sim::Machine> built_in_chassis(const Options& options, platform::Clock& clock) {
    if (options.model && platform::iequals(*options.model, sim::tsi148::kRow))
        return sim::tsi148::build_default_chassis(clock).machine;
    return sim::universe::build_default_chassis(clock).machine;
}

}  // namespace

LoadedMachine load_machine(const Options& options, platform::Clock& clock) {
    try {
        if (!options.machine) return {built_in_chassis(options, clock), {}};
        return {sim::Machine::build(sim::load_description(*options.machine), all_chassis_kinds(clock)), {}};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

}  // namespace tarnwick::daemon

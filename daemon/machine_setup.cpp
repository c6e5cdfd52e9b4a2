#include "daemon/machine_setup.h"

#include "sim/description.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"
#include "sim/universe/chassis.h"

namespace tarnwick::daemon {

LoadedMachine load_machine(const Options& options, platform::Clock& clock) {
    try {
        if (!options.machine)
            return {sim::universe::build_default_chassis(clock).machine, {},
                    sim::universe::default_chassis_description(), "the built-in chassis"};
        std::string text = sim::read_description_text(*options.machine);
        auto machine = sim::Machine::build(sim::parse_description(text, options.machine->string()),
                                           sim::universe::chassis_device_kinds(clock));
        return {std::move(machine), {}, std::move(text), options.machine->string()};
    } catch (const std::exception& e) {
        return {nullptr, e.what(), {}, {}};
    }
}

}  // namespace tarnwick::daemon

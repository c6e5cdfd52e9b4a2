#include "daemon/machine_setup.h"

#include "platform/text.h"
#include "sim/bit3/chassis.h"
#include "sim/description.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"
#include "sim/tsi148/chassis.h"
#include "sim/universe/chassis.h"
#include "sim/xvme674/chassis.h"

namespace tarnwick::daemon {
namespace {

// A model whose board carries no Universe bridge runs on its own board's
// chassis with the same example devices.
std::unique_ptr<hal::Machine> built_in(const Options& options, platform::Clock& clock) {
    if (options.model && platform::iequals(*options.model, sim::xvme674::kRow))
        return sim::xvme674::build_chassis(sim::xvme674::example_chassis_description(), clock, "built-in chassis",
                                           false)
            .machine;
    if (options.model && platform::iequals(*options.model, sim::tsi148::kRow))
        return sim::tsi148::build_default_chassis(clock, false).machine;
    if (options.model && platform::iequals(*options.model, sim::bit3::kRow))
        return sim::bit3::build_default_chassis(clock, false).machine;
    return sim::universe::build_default_chassis(clock, false).machine;
}

}  // namespace

LoadedMachine load_machine(const Options& options, platform::Clock& clock) {
    try {
        // The cycle log stays off unless a description turns it on (or the
        // chassis tool's trace does while it runs): with it on, every cycle
        // is recorded one by one.
        if (!options.machine) return {built_in(options, clock), {}};
        // Every bridge's boards beside the standard and chassis kinds.
        sim::DeviceKinds kinds = sim::universe::chassis_device_kinds(clock, false);
        sim::tsi148::add_device_kinds(kinds);
        sim::xvme674::add_device_kinds(kinds);
        sim::bit3::add_adapter_kind(kinds);
        return {sim::Machine::build(sim::load_description(*options.machine), kinds), {}};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

}  // namespace tarnwick::daemon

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
LoadedMachine built_in(const Options& options, platform::Clock& clock) {
    // The machines keep no cycle log: with it on, every cycle is recorded
    // one by one (the chassis tool's trace turns it on while it runs).
    const auto built = [](std::unique_ptr<hal::Machine> machine, std::string text) {
        return LoadedMachine{std::move(machine), {}, std::move(text), "the built-in chassis"};
    };
    if (options.model && platform::iequals(*options.model, sim::xvme674::kRow)) {
        std::string text = sim::xvme674::example_chassis_description();
        auto machine = sim::xvme674::build_chassis(text, clock, "built-in chassis", false).machine;
        return built(std::move(machine), std::move(text));
    }
    if (options.model && platform::iequals(*options.model, sim::tsi148::kRow))
        return built(sim::tsi148::build_default_chassis(clock, false).machine,
                     sim::tsi148::default_chassis_description());
    if (options.model && platform::iequals(*options.model, sim::bit3::kRow))
        return built(sim::bit3::build_default_chassis(clock, false).machine, sim::bit3::default_chassis_description());
    return built(sim::universe::build_default_chassis(clock, false).machine,
                 sim::universe::default_chassis_description());
}

}  // namespace

LoadedMachine load_machine(const Options& options, platform::Clock& clock) {
    try {
        // The cycle log stays off unless a description turns it on (or the
        // chassis tool's trace does while it runs): with it on, every cycle
        // is recorded one by one.
        if (!options.machine) return built_in(options, clock);
        // Every bridge's boards beside the standard and chassis kinds.
        sim::DeviceKinds kinds = sim::universe::chassis_device_kinds(clock, false);
        sim::tsi148::add_device_kinds(kinds);
        sim::xvme674::add_device_kinds(kinds);
        sim::bit3::add_adapter_kind(kinds);
        std::string text = sim::read_description_text(*options.machine);
        auto machine = sim::Machine::build(sim::parse_description(text, options.machine->string()), kinds);
        return {std::move(machine), {}, std::move(text), options.machine->string()};
    } catch (const std::exception& e) {
        return {nullptr, e.what(), {}, {}};
    }
}

}  // namespace tarnwick::daemon

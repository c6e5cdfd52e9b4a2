#include "daemon/machine_setup.h"

#include <algorithm>
#include <cctype>

#include "sim/bit3/chassis.h"
#include "sim/description.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"
#include "sim/universe/chassis.h"
#include "sim/xvme674/chassis.h"

namespace tarnwick::daemon {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// A model whose board carries no Universe bridge runs on its own board's
// chassis with the same example devices.
LoadedMachine built_in(const Options& options, platform::Clock& clock) {
    if (options.model && same_name(*options.model, sim::xvme674::kRow)) {
        std::string text = sim::xvme674::example_chassis_description();
        return {sim::xvme674::build_chassis(text, clock, "built-in chassis").machine, {}, std::move(text),
                "the built-in chassis"};
    }
    if (options.model && same_name(*options.model, sim::bit3::kRow))
        return {sim::bit3::build_default_chassis(clock).machine, {}, sim::bit3::default_chassis_description(),
                "the built-in chassis"};
    return {sim::universe::build_default_chassis(clock).machine, {}, sim::universe::default_chassis_description(),
            "the built-in chassis"};
}

}  // namespace

LoadedMachine load_machine(const Options& options, platform::Clock& clock) {
    try {
        if (!options.machine) return built_in(options, clock);
        sim::DeviceKinds kinds = sim::universe::chassis_device_kinds(clock);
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

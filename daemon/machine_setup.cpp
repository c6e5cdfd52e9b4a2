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
std::unique_ptr<hal::Machine> built_in(const Options& options, platform::Clock& clock) {
    if (options.model && same_name(*options.model, sim::xvme674::kRow))
        return sim::xvme674::build_chassis(sim::xvme674::example_chassis_description(), clock, "built-in chassis")
            .machine;
    if (options.model && same_name(*options.model, sim::bit3::kRow))
        return sim::bit3::build_default_chassis(clock).machine;
    return sim::universe::build_default_chassis(clock).machine;
}

}  // namespace

LoadedMachine load_machine(const Options& options, platform::Clock& clock) {
    try {
        if (!options.machine) return {built_in(options, clock), {}};
        sim::DeviceKinds kinds = sim::universe::chassis_device_kinds(clock);
        sim::xvme674::add_device_kinds(kinds);
        sim::bit3::add_adapter_kind(kinds);
        return {sim::Machine::build(sim::load_description(*options.machine), kinds), {}};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

}  // namespace tarnwick::daemon

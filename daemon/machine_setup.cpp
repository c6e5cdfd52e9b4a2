#include "daemon/machine_setup.h"

#include <algorithm>
#include <cctype>

#include "sim/bit3/chassis.h"
#include "sim/description.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"
#include "sim/universe/chassis.h"

namespace tarnwick::daemon {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Every device kind a description file may name: the machine's own, the
// VME chassis parts and each bridge's boards.
sim::DeviceKinds description_kinds(platform::Clock& clock) {
    sim::DeviceKinds kinds = sim::universe::chassis_device_kinds(clock);
    sim::bit3::add_adapter_kind(kinds);
    return kinds;
}

}  // namespace

LoadedMachine load_machine(const Options& options, platform::Clock& clock) {
    try {
        if (options.machine)
            return {sim::Machine::build(sim::load_description(*options.machine), description_kinds(clock)), {}};
        // Without a description the CPU model asked for picks its chassis.
        if (options.model && same_name(*options.model, sim::bit3::kRow))
            return {sim::bit3::build_default_chassis(clock).machine, {}};
        return {sim::universe::build_default_chassis(clock).machine, {}};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

}  // namespace tarnwick::daemon

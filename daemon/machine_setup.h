#pragma once
// The machine tarnwickd runs the driver on: the built-in simulated machine,
// or one a description file names.

#include <memory>
#include <string>

#include "daemon/options.h"
#include "platform/hal/machine.h"

namespace tarnwick::daemon {

struct LoadedMachine {
    std::unique_ptr<hal::Machine> machine;  // null: error says why
    std::string error;
};

LoadedMachine load_machine(const Options& options);

}  // namespace tarnwick::daemon

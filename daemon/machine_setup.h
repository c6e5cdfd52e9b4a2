#pragma once
// The machine tarnwickd runs the driver on: the built-in simulated chassis,
// or one a description file names.

#include <memory>
#include <string>

#include "daemon/options.h"
#include "platform/clock.h"
#include "platform/hal/machine.h"

namespace tarnwick::daemon {

struct LoadedMachine {
    std::unique_ptr<hal::Machine> machine;  // null: error says why
    std::string error;
};

// The built-in machine is the default chassis (row XVME655 as system
// controller with its VME memories, interrupters and another master), or,
// with --model XVME674 or RADSTONESE1, that board's chassis with the same
// devices, or with --model BIT3 a PC reaching them through the Bit3
// adapter's cable; description files may use the chassis device kinds
// (backplane, VME memories, interrupters, another master, every bridge's
// boards, the Bit3 adapter).  The chip models run on the kernel's clock.
LoadedMachine load_machine(const Options& options, platform::Clock& clock);

}  // namespace tarnwick::daemon

#pragma once
// What every Kernel C file of one driver shares: the driver, its event
// core's handler registry and interrupt generator, the machine as the
// programs may reach it, and the driver-wide count of timer expiries.

#include <atomic>
#include <cstdint>

#include "driver/events/handler_registry.h"
#include "driver/events/interrupt_generator.h"
#include "driver/programs/machine_access.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::programs {

struct ProgramServices {
    driver::Driver& driver;
    events::HandlerRegistry& registry;
    events::InterruptGenerator& generator;
    MachineAccess& machine;
    std::atomic<std::int64_t>& timer_ticks;
};

}  // namespace tarnwick::programs

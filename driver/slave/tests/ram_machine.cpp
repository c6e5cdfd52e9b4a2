/*
 * Backs physical addresses from 0 with the whole RAM object.
 */
#include "driver/slave/tests/ram_machine.h"

namespace tarnwick::slave::testing {

RamMachine::RamMachine() { map_.set_ram(ram_, {{{0, kRamSize}, 0}}); }

}  // namespace tarnwick::slave::testing

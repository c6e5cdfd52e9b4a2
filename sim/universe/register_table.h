// The chip's register table: for every register of the 4 KB block, the bits
// of each access kind of the register map, the reset value of the fields the
// map gives one, and the bits only the later chip (revision 1 and up) has.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sim/register_info.h"

namespace tarnwick::sim::universe {

using sim::RegisterInfo;

std::span<const RegisterInfo> register_table();
// Null for an offset (or name) the table does not hold.
const RegisterInfo* find_register(uint32_t offset);
const RegisterInfo* find_register(std::string_view name);

}  // namespace tarnwick::sim::universe

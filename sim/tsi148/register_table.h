// The chip's register table: for every register of the 4 KB block, the bits
// of each access kind of the register map and the reset value of the fields
// the map gives one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sim/register_info.h"

namespace tarnwick::sim::tsi148 {

using sim::RegisterInfo;

std::span<const RegisterInfo> register_table();
// Null for an offset (or name) the table does not hold.
const RegisterInfo* find_register(uint32_t offset);
const RegisterInfo* find_register(std::string_view name);

}  // namespace tarnwick::sim::tsi148

// The printf family's formatter: cuts a format into conversions and formats
// each with the values it takes, doubles through software floating point.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/value.h"

namespace tarnwick::kernelc {

class Interp;

// Formats `format` with `args` (consumed first to last).  Missing arguments
// format as 0.  Pointers for %s are tested with address-valid (error 89).
std::string format_printf(Interp& in, std::string_view format, std::span<const Value> args);

}  // namespace tarnwick::kernelc

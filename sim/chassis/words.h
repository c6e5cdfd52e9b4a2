// The words chassis settings and the chassis tool share: spaces, data
// widths, durations and address modifiers by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/vme/types.h"

namespace tarnwick::sim::chassis {

// A16, A24, A32, A64 or user (any case).
std::optional<vme::Space> space_named(std::string_view text);
// D8, D16, D32 or D64, or the bits alone (8, 16, 32, 64).
std::optional<vme::Width> width_named(std::string_view text);
// A number with a unit: ns, us, ms or s ("10ms", "1.5s"); a bare number is
// in milliseconds.  Empty for anything else, or for more than a day.
std::optional<vme::Nanoseconds> duration_named(std::string_view text);
// A number: decimal, or hexadecimal with 0x or a trailing h.
std::optional<uint64_t> number_named(std::string_view text);
// The usual code of a space for single data cycles (non-privileged data).
uint8_t data_am(vme::Space space);
// The non-privileged MBLT code of a space, whose one-beat block is the only
// D64 cycle; A16 and the user spaces have none.
std::optional<uint8_t> mblt_am(vme::Space space);
// The code a single cycle of that width uses by default.
std::optional<uint8_t> default_am(vme::Space space, vme::Width width);

}  // namespace tarnwick::sim::chassis

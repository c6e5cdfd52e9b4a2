#pragma once
// Pieces of the control codes every bridge answers alike: stepping through
// a bridge's table of timeout settings, and the pause of a SYSFAIL pulse.

#include <cstdint>
#include <span>

namespace tarnwick::platform {
class Clock;
}

namespace tarnwick::backends {

// The next setting above `us` in an ascending table (0 entries skipped; the
// largest when none is above).
std::uint32_t step_up(std::span<const std::uint32_t> settings, std::uint32_t us);
// The next setting below `us`, counting `us` itself when it sits between two
// (0 from the smallest one down; the largest above it).
std::uint32_t step_down(std::span<const std::uint32_t> settings, std::uint32_t us);

// How long SYSFAIL is held for a pulse: a 50 us busy wait where the caller
// may not block (above APC_LEVEL), else 250 ms (on a virtual clock the
// clock moves instead).  `clock` may be null: then only the real wait.
void sysfail_pause(platform::Clock* clock);

}  // namespace tarnwick::backends

// What the VME built-ins keep for one program between calls: its bus
// locks, the flag of its Background_Processing and the first error of a
// handler run there.  It belongs to the host and lives as long as it.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/host.h"
#include "front/errors.h"

namespace tarnwick::kernelc::vme {

struct VmeState final : Host::LibraryState {
    int bus_locks = 0;                  // VME bus locks this program holds
    int level_before_lock = 0;          // the level to go back to (0: stay)
    std::uint32_t background_flag = 0;  // the flag of the last Background_Processing
    bool in_background = false;
    std::optional<KcError> handler_error;
};

VmeState& vme_state(Host& host);

}  // namespace tarnwick::kernelc::vme

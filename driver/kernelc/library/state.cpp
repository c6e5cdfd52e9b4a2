#include "library/state.h"

#include "engine/interp.h"

namespace tarnwick::kernelc::library {

ProgramState& program_state(Host& host) {
    auto& slot = host.library_state();
    if (!slot) slot = std::make_unique<ProgramState>();
    return static_cast<ProgramState&>(*slot);
}

ProgramState& program_state(Interp& in) { return program_state(in.host()); }

}  // namespace tarnwick::kernelc::library

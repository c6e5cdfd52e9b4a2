#include "vme/builtin_tables.h"
#include "vme/state.h"

namespace tarnwick::kernelc::vme {

void add_vme(BuiltinRegistry& registry) {
    registry.add(chip_builtins());
    registry.add(board_builtins());
    registry.add(realtime_builtins());
    registry.add(memory_builtins());
    registry.add(event_builtins());
}

VmeState& vme_state(Host& host) {
    auto& slot = host.vme_state();
    if (!slot) slot = std::make_unique<VmeState>();
    return static_cast<VmeState&>(*slot);
}

void reset(Host& host) { vme_state(host) = VmeState{}; }

}  // namespace tarnwick::kernelc::vme

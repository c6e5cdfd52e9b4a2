#include "driver/backends/common/control_steps.h"

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/irql.h"

namespace tarnwick::backends {

std::uint32_t step_up(std::span<const std::uint32_t> settings, std::uint32_t us) {
    for (std::uint32_t s : settings)
        if (s != 0 && s > us) return s;
    return settings.back();
}

std::uint32_t step_down(std::span<const std::uint32_t> settings, std::uint32_t us) {
    std::uint32_t below = 0;
    for (std::uint32_t s : settings) {
        if (s >= us) return below;
        below = s;
    }
    return settings.back();
}

void sysfail_pause(platform::Clock* clock) {
    if (platform::current_irql() > platform::APC_LEVEL) {
        if (clock) clock->stall(50);
        return;
    }
    if (clock && clock->is_virtual())
        clock->stall(250'000);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

}  // namespace tarnwick::backends

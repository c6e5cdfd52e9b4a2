// A callback every period of the machine's clock: on a thread of its own
// with the real clock, on the thread that moves a virtual clock otherwise
// (so that tests step periodic parts of the chassis by moving the clock).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clock.h"

namespace tarnwick::sim::chassis {

class MachineTimer final : private platform::Clock::Listener {
public:
    // Calls `tick` every `period` (100-ns units, > 0) from one period after
    // start, until `tick` returns false or the timer goes.
    MachineTimer(platform::Clock& clock, int64_t period, std::function<bool()> tick);
    ~MachineTimer() override;
    MachineTimer(const MachineTimer&) = delete;
    MachineTimer& operator=(const MachineTimer&) = delete;

    bool running() const;

private:
    std::optional<int64_t> next_deadline() override;
    void clock_changed(int64_t now) override;
    void run_real();
    // Runs the ticks due by `now`; false once the timer has ended.
    bool fire(int64_t now, std::unique_lock<std::mutex>& lock);

    platform::Clock& clock_;
    const int64_t period_;
    std::function<bool()> tick_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int64_t due_;
    bool ended_ = false;
    bool stopping_ = false;
    bool in_tick_ = false;
    std::thread thread_;
};

}  // namespace tarnwick::sim::chassis

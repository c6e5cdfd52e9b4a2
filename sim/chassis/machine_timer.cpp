#include "sim/chassis/machine_timer.h"

namespace tarnwick::sim::chassis {

MachineTimer::MachineTimer(platform::Clock& clock, int64_t period, std::function<bool()> tick)
    : clock_(clock), period_(period > 0 ? period : 1), tick_(std::move(tick)), due_(clock.interrupt_time() + period_) {
    if (clock_.is_virtual())
        clock_.add_listener(this);
    else
        thread_ = std::thread([this] { run_real(); });
}

MachineTimer::~MachineTimer() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        // A tick running on the clock's thread finishes first.
        changed_.wait(lock, [&] { return !in_tick_; });
    }
    if (thread_.joinable()) thread_.join();
    if (clock_.is_virtual()) clock_.remove_listener(this);
}

bool MachineTimer::running() const {
    std::lock_guard lock(mutex_);
    return !ended_ && !stopping_;
}

bool MachineTimer::fire(int64_t now, std::unique_lock<std::mutex>& lock) {
    while (!ended_ && !stopping_ && now >= due_) {
        due_ += period_;
        in_tick_ = true;
        lock.unlock();
        const bool again = tick_();
        lock.lock();
        in_tick_ = false;
        changed_.notify_all();
        if (!again) ended_ = true;
    }
    return !ended_ && !stopping_;
}

std::optional<int64_t> MachineTimer::next_deadline() {
    std::lock_guard lock(mutex_);
    if (ended_ || stopping_) return std::nullopt;
    return due_;
}

void MachineTimer::clock_changed(int64_t now) {
    std::unique_lock lock(mutex_);
    fire(now, lock);
}

void MachineTimer::run_real() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const int64_t left = due_ - clock_.interrupt_time();
        if (left > 0) changed_.wait_for(lock, std::chrono::nanoseconds(left * 100), [&] { return stopping_; });
        if (!fire(clock_.interrupt_time(), lock)) return;
    }
}

}  // namespace tarnwick::sim::chassis

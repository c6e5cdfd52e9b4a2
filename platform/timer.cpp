#include "platform/timer.h"

#include "platform/dpc.h"

namespace tarnwick::platform {

Timer::Timer(Dispatcher& dispatcher, TimerType type) : Waitable(dispatcher), type_(type) {}

Timer::~Timer() { cancel(); }

bool Timer::set(Timeout due, std::int32_t period_ms, Dpc* dpc) {
    Dispatcher& d = dispatcher();
    Clock& clock = d.clock();
    return d.locked([&] {
        const bool was_armed = armed_ && d.remove_timer(this);
        armed_ = false;
        if (due.is_infinite() || period_ms < 0) return was_armed;
        signaled_ = false;
        period_ = static_cast<std::int64_t>(period_ms) * kUnitsPerMillisecond;
        dpc_ = dpc;
        armed_ = true;
        const std::int64_t at = clock.deadline_of(due);
        d.insert_timer(this, at);
        // A virtual clock does not move by itself: a due time already reached
        // expires now rather than at some later advance.
        if (clock.is_virtual()) d.fire_due_timers(clock.interrupt_time());
        return was_armed;
    });
}

bool Timer::cancel() {
    Dispatcher& d = dispatcher();
    return d.locked([&] {
        const bool was_armed = armed_ && d.remove_timer(this);
        armed_ = false;
        return was_armed;
    });
}

bool Timer::read_state() const {
    return dispatcher().locked([&] { return signaled_; });
}

bool Timer::armed() const {
    return dispatcher().locked([&] { return armed_; });
}

void Timer::satisfy() {
    if (type_ == TimerType::Synchronization) signaled_ = false;
}

void Timer::expire(std::int64_t now) {
    signaled_ = true;
    if (period_ > 0) {
        // Next due time after now, skipping periods a late real clock missed.
        const std::int64_t missed = now > due_ ? (now - due_) / period_ : 0;
        dispatcher().insert_timer(this, due_ + period_ * (missed + 1));
    } else {
        armed_ = false;
    }
    if (dpc_ != nullptr) dpc_->queue();
}

}  // namespace tarnwick::platform

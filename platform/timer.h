// Kernel timers on the dispatcher's clock: one-shot (relative or absolute
// due time) or periodic, optionally queueing a DPC each time they expire.
// With a virtual clock, advancing the clock fires due timers in deadline
// order, periodic ones once per period passed.
#pragma once

#include <cstdint>

#include "platform/dispatcher.h"

namespace tarnwick::platform {

class Dpc;

enum class TimerType { Notification, Synchronization };

class Timer final : public Waitable {
public:
    // KeInitializeTimerEx.
    explicit Timer(Dispatcher& dispatcher, TimerType type = TimerType::Notification);
    // Cancels the timer.
    ~Timer() override;

    // KeSetTimerEx: (re)arms the timer to expire at due, then every period_ms
    // milliseconds when period_ms > 0; each expiry signals the timer and queues
    // dpc (if given; arguments null).  Arming clears the signal state.  Returns
    // true when the timer was already armed (it is re-armed).  An infinite due
    // time or a negative period only cancels and returns the cancel result.
    bool set(Timeout due, std::int32_t period_ms = 0, Dpc* dpc = nullptr);
    // KeCancelTimer: true when the timer was armed.
    bool cancel();
    // KeReadStateTimer.
    bool read_state() const;
    // Armed and not yet expired (or periodic).
    bool armed() const;

    NTSTATUS wait(Timeout timeout = Timeout::infinite()) { return dispatcher().wait(*this, timeout); }

private:
    friend class Dispatcher;
    bool signaled() const override { return signaled_; }
    void satisfy() override;
    // With the dispatcher lock held: the timer's deadline passed.
    void expire(std::int64_t now);

    TimerType type_;
    bool signaled_ = false;
    bool armed_ = false;
    std::int64_t due_ = 0;
    std::int64_t period_ = 0;  // 100-ns units
    Dpc* dpc_ = nullptr;
};

}  // namespace tarnwick::platform

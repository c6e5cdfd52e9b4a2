// Counting semaphores with a limit.  Each satisfied wait takes one count;
// releasing adds counts up to the limit.
#pragma once

#include <cstdint>

#include "platform/dispatcher.h"

namespace tarnwick::platform {

class Semaphore final : public Waitable {
public:
    // KeInitializeSemaphore.  limit must be positive and count within 0..limit;
    // otherwise the semaphore is clamped into that range and valid() is false.
    Semaphore(Dispatcher& dispatcher, std::int32_t count, std::int32_t limit);
    ~Semaphore() override = default;

    struct ReleaseResult {
        NTSTATUS status;        // STATUS_SUCCESS or STATUS_SEMAPHORE_LIMIT_EXCEEDED
        std::int32_t previous;  // the count before the call
    };

    // KeReleaseSemaphore: adds adjustment (> 0).  Releasing past the limit
    // (where a kernel raises an exception) changes nothing and reports
    // STATUS_SEMAPHORE_LIMIT_EXCEEDED; a non-positive adjustment reports
    // STATUS_INVALID_PARAMETER.
    ReleaseResult release(std::int32_t adjustment = 1);
    // KeReadStateSemaphore: the current count.
    std::int32_t read_state() const;
    std::int32_t limit() const { return limit_; }
    bool valid() const { return valid_; }

    NTSTATUS wait(Timeout timeout = Timeout::infinite()) { return dispatcher().wait(*this, timeout); }

private:
    bool signaled() const override { return count_ > 0; }
    void satisfy() override { --count_; }

    std::int32_t count_;
    std::int32_t limit_;
    bool valid_;
};

}  // namespace tarnwick::platform

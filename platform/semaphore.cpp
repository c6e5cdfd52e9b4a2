#include "platform/semaphore.h"

#include <algorithm>

namespace tarnwick::platform {

Semaphore::Semaphore(Dispatcher& dispatcher, std::int32_t count, std::int32_t limit)
    : Waitable(dispatcher),
      count_(std::clamp(count, 0, std::max(limit, 1))),
      limit_(std::max(limit, 1)),
      valid_(limit > 0 && count >= 0 && count <= limit) {}

Semaphore::ReleaseResult Semaphore::release(std::int32_t adjustment) {
    return dispatcher().locked([&]() -> ReleaseResult {
        const std::int32_t previous = count_;
        if (adjustment <= 0) return {STATUS_INVALID_PARAMETER, previous};
        if (count_ > limit_ - adjustment) return {STATUS_SEMAPHORE_LIMIT_EXCEEDED, previous};
        count_ += adjustment;
        dispatcher().signal_changed(this);
        return {STATUS_SUCCESS, previous};
    });
}

std::int32_t Semaphore::read_state() const {
    return dispatcher().locked([&] { return count_; });
}

}  // namespace tarnwick::platform

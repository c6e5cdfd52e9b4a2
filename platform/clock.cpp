#include "platform/clock.h"

#include <algorithm>
#include <limits>

namespace tarnwick::platform {

std::int64_t Clock::deadline_of(const Timeout& timeout) const {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    if (timeout.is_infinite()) return kMax;
    const std::int64_t now = interrupt_time();
    if (timeout.is_relative()) return timeout.value() > kMax - now ? kMax : now + timeout.value();
    return interrupt_time_of(timeout.value());
}

// ---- RealClock

RealClock::RealClock(std::uint32_t time_increment)
    : start_(std::chrono::steady_clock::now()), increment_(time_increment == 0 ? 1 : time_increment) {}

std::int64_t RealClock::interrupt_time() const { return to_units(std::chrono::steady_clock::now() - start_); }

std::int64_t RealClock::system_time() const {
    return kUnixEpochSystemTime + to_units(std::chrono::system_clock::now().time_since_epoch());
}

void RealClock::stall(std::uint32_t microseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < end) {
    }
}

std::chrono::steady_clock::time_point RealClock::steady_time_of(std::int64_t interrupt_time_value) const {
    return start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<std::int64_t, std::ratio<1, kUnitsPerSecond>>(interrupt_time_value));
}

// ---- VirtualClock

VirtualClock::VirtualClock(std::int64_t start_system_time, std::uint32_t time_increment)
    : start_system_time_(start_system_time), increment_(time_increment == 0 ? 1 : time_increment) {}

void VirtualClock::stall(std::uint32_t microseconds) {
    advance(static_cast<std::int64_t>(microseconds) * kUnitsPerMicrosecond);
}

void VirtualClock::advance(std::int64_t units) {
    if (units < 0) units = 0;
    std::lock_guard lock(mutex_);
    const std::int64_t now = now_.load();
    const std::int64_t target =
        units > std::numeric_limits<std::int64_t>::max() - now ? std::numeric_limits<std::int64_t>::max() : now + units;
    set(target);
}

void VirtualClock::set(std::int64_t interrupt_time_value) {
    std::lock_guard lock(mutex_);
    const std::int64_t target = std::max(interrupt_time_value, now_.load());
    // Step from deadline to deadline so that every timer expires with the
    // clock reading its own due time, in order.
    for (;;) {
        std::optional<std::int64_t> next;
        for (Listener* l : listeners_) {
            auto d = l->next_deadline();
            if (d && (!next || *d < *next)) next = d;
        }
        if (!next || *next > target) break;
        if (*next > now_.load()) now_.store(*next);
        for (Listener* l : listeners_) l->clock_changed(now_.load());
    }
    now_.store(target);
    for (Listener* l : listeners_) l->clock_changed(target);
}

void VirtualClock::add_listener(Listener* listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(listener);
}

void VirtualClock::remove_listener(Listener* listener) {
    std::lock_guard lock(mutex_);
    std::erase(listeners_, listener);
}

}  // namespace tarnwick::platform

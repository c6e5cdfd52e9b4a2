// Time: an injectable clock in 100-ns units, the real monotonic clock used
// by the daemon, and a virtual clock that tests advance by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick::platform {

// 100-ns units per second, millisecond and microsecond.
inline constexpr std::int64_t kUnitsPerSecond = 10'000'000;
inline constexpr std::int64_t kUnitsPerMillisecond = 10'000;
inline constexpr std::int64_t kUnitsPerMicrosecond = 10;
// System time of 1 January 1970 00:00 UTC (system time counts 100-ns units
// from 1 January 1601 UTC).
inline constexpr std::int64_t kUnixEpochSystemTime = 116'444'736'000'000'000;
// Default clock tick: 1 ms (the finest tick the kernel's timer is set to
// when a program asks for a raised timer resolution, rather than 15.625 ms).
inline constexpr std::uint32_t kDefaultTimeIncrement = 10'000;

template <class Rep, class Period>
constexpr std::int64_t to_units(std::chrono::duration<Rep, Period> d) {
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, kUnitsPerSecond>>>(d).count();
}

// When a wait or a timer ends.  Relative timeouts count from the moment the
// wait or timer starts; absolute ones name a system time.
class Timeout {
public:
    static constexpr Timeout infinite() { return Timeout(Kind::Infinite, 0); }
    // units: 100-ns units, >= 0 (0 polls: the wait returns at once).
    static constexpr Timeout relative(std::int64_t units) { return Timeout(Kind::Relative, units < 0 ? 0 : units); }
    static constexpr Timeout absolute(std::int64_t system_time) { return Timeout(Kind::Absolute, system_time); }
    template <class Rep, class Period>
    static constexpr Timeout after(std::chrono::duration<Rep, Period> d) {
        return relative(to_units(d));
    }
    // The kernel's convention for a LARGE_INTEGER timeout: no value waits
    // forever, a negative value is relative, a positive one absolute, zero polls.
    static constexpr Timeout from_nt(std::optional<std::int64_t> value) {
        if (!value) return infinite();
        return *value < 0 ? relative(-*value) : (*value == 0 ? relative(0) : absolute(*value));
    }

    constexpr bool is_infinite() const { return kind_ == Kind::Infinite; }
    constexpr bool is_relative() const { return kind_ == Kind::Relative; }
    constexpr bool is_absolute() const { return kind_ == Kind::Absolute; }
    // A zero relative timeout: the wait never blocks (allowed at DISPATCH_LEVEL).
    constexpr bool is_poll() const { return kind_ == Kind::Relative && value_ == 0; }
    constexpr std::int64_t value() const { return value_; }

private:
    enum class Kind { Infinite, Relative, Absolute };
    constexpr Timeout(Kind kind, std::int64_t value) : kind_(kind), value_(value) {}
    Kind kind_;
    std::int64_t value_;
};

class Clock {
public:
    // Notified when a virtual clock moves (the dispatcher fires due timers and
    // wakes timed waiters).  Real clocks never notify.
    class Listener {
    public:
        virtual ~Listener() = default;
        // Earliest interrupt time at which something is due, if any.
        virtual std::optional<std::int64_t> next_deadline() = 0;
        // The clock now reads now.
        virtual void clock_changed(std::int64_t now) = 0;
    };

    virtual ~Clock() = default;

    // Monotonic time since the clock started, in 100-ns units.
    virtual std::int64_t interrupt_time() const = 0;
    // Wall time in 100-ns units since 1 January 1601 UTC (KeQuerySystemTime).
    virtual std::int64_t system_time() const = 0;
    // Length of one clock tick in 100-ns units (KeQueryTimeIncrement).
    virtual std::uint32_t time_increment() const = 0;
    // Clock ticks since start (KeQueryTickCount).
    std::uint64_t tick_count() const { return static_cast<std::uint64_t>(interrupt_time()) / time_increment(); }
    // Busy-waits for microseconds (KeStallExecutionProcessor).  A virtual
    // clock advances itself by that much instead.
    virtual void stall(std::uint32_t microseconds) = 0;
    // True for a clock that only moves when told to.
    virtual bool is_virtual() const = 0;

    // Converts an absolute system time to an interrupt time on this clock.
    std::int64_t interrupt_time_of(std::int64_t system_time_value) const {
        return interrupt_time() + (system_time_value - system_time());
    }
    // The interrupt time at which a timeout starting now expires (INT64_MAX
    // for an infinite one).
    std::int64_t deadline_of(const Timeout& timeout) const;

    virtual void add_listener(Listener* listener) { (void)listener; }
    virtual void remove_listener(Listener* listener) { (void)listener; }
};

// The host's monotonic clock (interrupt time) and wall clock (system time).
class RealClock final : public Clock {
public:
    explicit RealClock(std::uint32_t time_increment = kDefaultTimeIncrement);
    std::int64_t interrupt_time() const override;
    std::int64_t system_time() const override;
    std::uint32_t time_increment() const override { return increment_; }
    void stall(std::uint32_t microseconds) override;
    bool is_virtual() const override { return false; }

    // The steady_clock instant of an interrupt time (for timed waits).
    std::chrono::steady_clock::time_point steady_time_of(std::int64_t interrupt_time_value) const;

private:
    std::chrono::steady_clock::time_point start_;
    std::uint32_t increment_;
};

// A clock that stands still until advance() or set() moves it.  Moving it
// fires due timers in deadline order, each with the clock reading its own
// deadline, and wakes waiters whose timeout has passed.
class VirtualClock final : public Clock {
public:
    // start_system_time: the wall time at interrupt time 0 (default: 1 January
    // 2026 00:00 UTC).
    explicit VirtualClock(std::int64_t start_system_time = kUnixEpochSystemTime + 1'767'225'600LL * kUnitsPerSecond,
                          std::uint32_t time_increment = kDefaultTimeIncrement);

    std::int64_t interrupt_time() const override { return now_.load(); }
    std::int64_t system_time() const override { return start_system_time_ + now_.load(); }
    std::uint32_t time_increment() const override { return increment_; }
    void stall(std::uint32_t microseconds) override;
    bool is_virtual() const override { return true; }

    // Moves the clock forward by units (100-ns units, >= 0).
    void advance(std::int64_t units);
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> d) {
        advance(to_units(d));
    }
    // Moves the clock to interrupt time t; t below the current time is ignored
    // (the clock is monotonic).
    void set(std::int64_t interrupt_time_value);

    void add_listener(Listener* listener) override;
    void remove_listener(Listener* listener) override;

private:
    std::atomic<std::int64_t> now_{0};
    std::int64_t start_system_time_;
    std::uint32_t increment_;
    std::recursive_mutex mutex_;  // serialises moves and listener changes
    std::vector<Listener*> listeners_;
};

}  // namespace tarnwick::platform

// Calls made while the current chassis' VME bus is held, and the deadlock
// watch that tells when holding it is needed.

#include <cerrno>
#include <cstdint>

#include "library/include/tarnwick.h"
#include "library/src/api_guard.h"
#include "library/src/chassis.h"
#include "library/src/library_thread.h"

namespace tarnwick::library {
namespace {

// The bus lock around one call: taken at construction, given back (and
// the thread's priority restored) at the end, also when the call throws.
class HeldBus {
public:
    explicit HeldBus(std::shared_ptr<Chassis> chassis) : chassis_(std::move(chassis)) {
        priority_ = raise_thread_priority();
        std::int32_t count = 0;
        error_ = chassis_->command_int('L', {}, count);
        if (error_ == 0 && count < 1) error_ = EIO;  // no lock counted: not held
        held_ = error_ == 0;
        if (!held_) restore_thread_priority(priority_);
    }
    ~HeldBus() { release(); }
    HeldBus(const HeldBus&) = delete;
    HeldBus& operator=(const HeldBus&) = delete;

    // 0 when the bus is held.
    int error() const { return error_; }
    // 0, or EIO when the bus could not be given back.
    int release() {
        if (!held_) return 0;
        held_ = false;
        std::int32_t count = 0;
        const int error = chassis_->command_int('U', {}, count);
        restore_thread_priority(priority_);
        return error || count < 0 ? EIO : 0;
    }

private:
    std::shared_ptr<Chassis> chassis_;
    int priority_ = 0;
    int error_ = 0;
    bool held_ = false;
};

template <class R, class F>
R lock_then_call(F function, std::uintptr_t a, std::uintptr_t b) {
    constexpr R failure = static_cast<R>(~R{0});
    return guarded(failure, [&] {
        if (!function) return failed(failure, EINVAL);
        auto chassis = current_chassis();
        if (!chassis) return failed(failure, ENOTCONN);
        HeldBus held(std::move(chassis));
        if (const int error = held.error()) return failed(failure, error);
        const R result = function(a, b);
        const int error = held.release();
        errno = error;
        return result;
    });
}

bool deadlock_warning() {
    return guarded(true, [] {
        const auto chassis = current_chassis();
        if (!chassis) return failed(false, ENOTCONN);
        if (!chassis->deadlock_watch()) return succeeded(false);
        std::int32_t active = 0;
        if (const int error = chassis->command_int('A', {}, active)) return failed(true, error);
        return succeeded(active != 0);
    });
}

template <class R, class F>
R lock_if_needed_then_call(F function, std::uintptr_t a, std::uintptr_t b) {
    if (deadlock_warning()) return lock_then_call<R>(function, a, b);
    if (!function) return failed(static_cast<R>(~R{0}), EINVAL);
    const R result = function(a, b);
    return succeeded(result);
}

}  // namespace
}  // namespace tarnwick::library

using namespace tarnwick::library;

extern "C" uint8_t D8_Lock_VME_Bus_Then_Call(tarnwick_d8_call f, uintptr_t a, uintptr_t b) {
    return lock_then_call<uint8_t>(f, a, b);
}
extern "C" uint16_t D16_Lock_VME_Bus_Then_Call(tarnwick_d16_call f, uintptr_t a, uintptr_t b) {
    return lock_then_call<uint16_t>(f, a, b);
}
extern "C" uint32_t D32_Lock_VME_Bus_Then_Call(tarnwick_d32_call f, uintptr_t a, uintptr_t b) {
    return lock_then_call<uint32_t>(f, a, b);
}
extern "C" uint64_t D64_Lock_VME_Bus_Then_Call(tarnwick_d64_call f, uintptr_t a, uintptr_t b) {
    return lock_then_call<uint64_t>(f, a, b);
}
extern "C" uint8_t D8F_Lock_VME_Bus_Then_Call(tarnwick_d8_call f, uintptr_t a, uintptr_t b) {
    return lock_if_needed_then_call<uint8_t>(f, a, b);
}
extern "C" uint16_t D16F_Lock_VME_Bus_Then_Call(tarnwick_d16_call f, uintptr_t a, uintptr_t b) {
    return lock_if_needed_then_call<uint16_t>(f, a, b);
}
extern "C" uint32_t D32F_Lock_VME_Bus_Then_Call(tarnwick_d32_call f, uintptr_t a, uintptr_t b) {
    return lock_if_needed_then_call<uint32_t>(f, a, b);
}
extern "C" uint64_t D64F_Lock_VME_Bus_Then_Call(tarnwick_d64_call f, uintptr_t a, uintptr_t b) {
    return lock_if_needed_then_call<uint64_t>(f, a, b);
}

extern "C" bool VME_MasterSlaveDeadLock_Watch(void) {
    return guarded(false, [] {
        const auto chassis = current_chassis();
        if (!chassis) return failed(false, ENOTCONN);
        return succeeded(chassis->deadlock_watch());
    });
}

extern "C" bool VME_MasterSlaveDeadLock_Warning(void) { return deadlock_warning(); }

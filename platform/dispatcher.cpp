#include "platform/dispatcher.h"

#include <sys/prctl.h>

#include <algorithm>
#include <limits>

#include "platform/dpc.h"
#include "platform/irql.h"
#include "platform/timer.h"

namespace tarnwick::platform {
namespace {
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
}

Dispatcher::Dispatcher(Clock& clock) : clock_(clock) {
    clock_.add_listener(this);
    if (!clock_.is_virtual()) timer_thread_ = std::thread([this] { timer_thread_main(); });
}

Dispatcher::~Dispatcher() {
    clock_.remove_listener(this);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [due, timer] : timers_) timer->armed_ = false;
        timers_.clear();
    }
    timer_cv_.notify_all();
    if (timer_thread_.joinable()) timer_thread_.join();
}

NTSTATUS Dispatcher::wait(Waitable& object, Timeout timeout) {
    Waitable* one[] = {&object};
    return wait_impl(one, timeout, false);
}

NTSTATUS Dispatcher::wait_any(std::span<Waitable* const> objects, Timeout timeout) {
    return wait_impl(objects, timeout, false);
}

NTSTATUS Dispatcher::wait_all(std::span<Waitable* const> objects, Timeout timeout) {
    return wait_impl(objects, timeout, true);
}

namespace {
// An object nothing ever signals: delay() waits on it until the timeout.
class Never final : public Waitable {
public:
    explicit Never(Dispatcher& d) : Waitable(d) {}
    bool signaled() const override { return false; }
};
}  // namespace

NTSTATUS Dispatcher::delay(Timeout timeout) {
    if (timeout.is_infinite()) {
        irql_fault("delay without a timeout");
        return STATUS_INVALID_PARAMETER;
    }
    Never never(*this);
    Waitable* one[] = {&never};
    wait_impl(one, timeout, false);
    return STATUS_SUCCESS;
}

namespace {

thread_local Dispatcher::BlockingNotice tl_blocking_notice = nullptr;
thread_local void* tl_blocking_context = nullptr;

}  // namespace

void Dispatcher::set_blocking_notice(BlockingNotice notice, void* context) {
    tl_blocking_notice = notice;
    tl_blocking_context = context;
}

NTSTATUS Dispatcher::wait_impl(std::span<Waitable* const> objects, Timeout timeout, bool all) {
    if (objects.empty()) return STATUS_INVALID_PARAMETER;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        Waitable* o = objects[i];
        if (o == nullptr || &o->dispatcher_ != this) return STATUS_INVALID_PARAMETER;
        // Waiting for all of a list that names an object twice would consume it twice.
        if (all && std::find(objects.begin(), objects.begin() + static_cast<std::ptrdiff_t>(i), o) !=
                       objects.begin() + static_cast<std::ptrdiff_t>(i)) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    if (!timeout.is_poll()) assert_can_wait("wait on a dispatcher object");
    const std::int64_t deadline = clock_.deadline_of(timeout);
    bool told = tl_blocking_notice == nullptr;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (all) {
            bool every = true;
            for (Waitable* o : objects) every = every && o->signaled();
            if (every) {
                for (Waitable* o : objects) o->satisfy();
                return STATUS_SUCCESS;
            }
        } else {
            for (std::size_t i = 0; i < objects.size(); ++i) {
                if (objects[i]->signaled()) {
                    objects[i]->satisfy();
                    return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
                }
            }
        }
        if (timeout.is_poll() || clock_.interrupt_time() >= deadline) return STATUS_TIMEOUT;
        if (!told) {
            // Told outside the lock; what was signalled meanwhile is looked at again.
            told = true;
            lock.unlock();
            tl_blocking_notice(tl_blocking_context);
            lock.lock();
            continue;
        }
        ++blocks_;
        WaitBlock wait{objects, {}};
        waits_.push_back(&wait);
        block_until(lock, wait, deadline);
        std::erase(waits_, &wait);
    }
}

void Dispatcher::block_until(std::unique_lock<std::mutex>& lock, WaitBlock& wait, std::int64_t deadline) {
    if (clock_.is_virtual() || deadline == kNever) {
        wait.cv.wait(lock);
        return;
    }
    const std::int64_t left = deadline - clock_.interrupt_time();
    if (left <= 0) return;
    wait.cv.wait_for(lock, std::chrono::duration<std::int64_t, std::ratio<1, kUnitsPerSecond>>(left));
}

void Dispatcher::signal_changed(const Waitable* changed) {
    for (WaitBlock* w : waits_)
        if (changed == nullptr || std::find(w->objects.begin(), w->objects.end(), changed) != w->objects.end())
            w->cv.notify_one();
}

void Dispatcher::insert_timer(Timer* timer, std::int64_t due) {
    timer->due_ = due;
    timers_.emplace(due, timer);
    // The timer thread sleeps until the earliest timer it knew of: only a
    // timer due before that wakes it (a later one waits for that wake-up).
    if (due < timer_wakes_at_) timer_cv_.notify_all();
}

bool Dispatcher::remove_timer(Timer* timer) {
    auto [first, last] = timers_.equal_range(timer->due_);
    for (auto it = first; it != last; ++it) {
        if (it->second == timer) {
            timers_.erase(it);
            return true;
        }
    }
    return false;
}

void Dispatcher::fire_due_timers(std::int64_t now) {
    bool fired = false;
    while (!timers_.empty() && timers_.begin()->first <= now) {
        Timer* timer = timers_.begin()->second;
        timers_.erase(timers_.begin());
        timer->expire(now);
        fired = true;
    }
    if (fired) signal_changed();
}

std::optional<std::int64_t> Dispatcher::next_deadline() {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first;
}

void Dispatcher::clock_changed(std::int64_t now) {
    std::lock_guard lock(mutex_);
    fire_due_timers(now);
    signal_changed();  // waits with a deadline look at the time again
}

void Dispatcher::timer_thread_main() {
    // Timers fire at their due time, not up to the default 50 us of slack
    // later that the host lets a sleeping thread's wake-up slip.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const std::int64_t now = clock_.interrupt_time();
        if (!timers_.empty() && timers_.begin()->first <= now) {
            {
                // The DPCs of the timers that fell due run here once they have
                // all fired, with the lock released.
                const DpcQueue::RunHere run(dpcs_);
                fire_due_timers(now);
                lock.unlock();
            }
            lock.lock();
            continue;
        }
        if (timers_.empty()) {
            timer_wakes_at_ = kNever;
            timer_cv_.wait(lock);
        } else {
            timer_wakes_at_ = timers_.begin()->first;
            const std::int64_t left = timer_wakes_at_ - clock_.interrupt_time();
            if (left > 0)
                timer_cv_.wait_for(lock, std::chrono::duration<std::int64_t, std::ratio<1, kUnitsPerSecond>>(left));
        }
        timer_wakes_at_ = -1;  // awake: it looks at the queue before sleeping again
    }
}

}  // namespace tarnwick::platform

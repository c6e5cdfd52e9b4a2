// The dispatcher: the one lock and condition that every waitable object
// (events, semaphores, timers, threads) and every wait uses, as a kernel's
// dispatcher database does, plus the kernel timer queue.  A process has one
// per kernel (see kernel.h); all objects of one wait share it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/status.h"

namespace tarnwick::platform {

class Dispatcher;
class DpcQueue;
class Timer;

// Base of every object a thread can wait on.
class Waitable {
public:
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    Dispatcher& dispatcher() const { return dispatcher_; }

protected:
    explicit Waitable(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
    virtual ~Waitable() = default;

    // Both called with the dispatcher lock held.
    virtual bool signaled() const = 0;
    // A wait on this object was satisfied: a synchronisation object resets,
    // a semaphore counts down.
    virtual void satisfy() {}

private:
    friend class Dispatcher;
    Dispatcher& dispatcher_;
};

class Dispatcher final : private Clock::Listener {
public:
    explicit Dispatcher(Clock& clock);
    ~Dispatcher() override;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    Clock& clock() const { return clock_; }

    // KeWaitForSingleObject: STATUS_SUCCESS when the object was signalled
    // (and the wait consumed it), STATUS_TIMEOUT when the timeout passed.
    // Any timeout but a poll needs IRQL below DISPATCH_LEVEL.
    NTSTATUS wait(Waitable& object, Timeout timeout = Timeout::infinite());
    // KeWaitForMultipleObjects, WaitAny: STATUS_WAIT_0 + index of the first
    // signalled object (only that one is consumed), or STATUS_TIMEOUT.
    // STATUS_INVALID_PARAMETER for an empty list or an object of another
    // dispatcher.
    NTSTATUS wait_any(std::span<Waitable* const> objects, Timeout timeout = Timeout::infinite());
    // WaitAll: STATUS_SUCCESS once all are signalled at the same moment (all
    // are consumed together), or STATUS_TIMEOUT; STATUS_INVALID_PARAMETER also
    // for a list naming one object twice.
    NTSTATUS wait_all(std::span<Waitable* const> objects, Timeout timeout = Timeout::infinite());
    // KeDelayExecutionThread: sleeps until the timeout passes (on the clock;
    // a virtual clock must be advanced by another thread).  Always STATUS_SUCCESS.
    NTSTATUS delay(Timeout timeout);

    // For the objects: runs fn with the dispatcher lock held and returns its
    // result.  fn calls signal_changed() when it made something signalled.
    template <class F>
    auto locked(F&& fn) {
        std::unique_lock lock(mutex_);
        return fn();
    }
    // Wakes the waits on `changed` (every wait when null); call with the
    // lock held after changing a signal state.  Only those waits look again,
    // so setting one event does not wake every waiting thread.
    void signal_changed(const Waitable* changed = nullptr);

    // The DPC queue that timers queue their DPCs on: they run on the timer
    // thread after the timers that fell due (DpcQueue::RunHere).
    void set_dpc_queue(DpcQueue* dpcs) {
        std::lock_guard lock(mutex_);
        dpcs_ = dpcs;
    }

    // Tells this thread's `notice(context)` once per wait, before the wait
    // blocks (outside the dispatcher lock); null: nothing.  A thread that
    // serves others (a FUSE session thread) lets another take over meanwhile.
    using BlockingNotice = void (*)(void* context);
    static void set_blocking_notice(BlockingNotice notice, void* context);

    // Times a wait has blocked so far (each block after a wake-up counts).
    // On a virtual clock a test reads it to know that a waiter waits (its
    // deadline fixed), and that after a move of the clock it has looked at
    // the time again, without timing anything.
    std::uint64_t blocks() const { return blocks_.load(); }

private:
    friend class Timer;
    // Timer queue, all with the lock held.
    void insert_timer(Timer* timer, std::int64_t due);
    bool remove_timer(Timer* timer);
    void fire_due_timers(std::int64_t now);

    std::optional<std::int64_t> next_deadline() override;
    void clock_changed(std::int64_t now) override;

    // One blocked wait: the objects it waits for and its own condition.
    struct WaitBlock {
        std::span<Waitable* const> objects;
        std::condition_variable cv;
    };
    // Blocks the wait until notified or deadline (interrupt time).
    void block_until(std::unique_lock<std::mutex>& lock, WaitBlock& wait, std::int64_t deadline);
    NTSTATUS wait_impl(std::span<Waitable* const> objects, Timeout timeout, bool all);
    void timer_thread_main();

    Clock& clock_;
    std::mutex mutex_;
    std::vector<WaitBlock*> waits_;  // blocked now
    std::multimap<std::int64_t, Timer*> timers_;
    std::atomic<std::uint64_t> blocks_{0};  // counted with the lock held
    // Real clocks only: the thread that fires timers when they fall due.
    std::condition_variable timer_cv_;
    std::int64_t timer_wakes_at_ = -1;  // when the timer thread wakes next (-1: it is awake)
    bool stopping_ = false;
    DpcQueue* dpcs_ = nullptr;
    std::thread timer_thread_;
};

}  // namespace tarnwick::platform

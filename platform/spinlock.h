// Spin locks with kernel semantics: acquiring raises the thread to
// DISPATCH_LEVEL (or to the lock's level), releasing restores the level the
// acquirer had.  A thread that acquires a spin lock it already holds would
// deadlock a kernel; here it is a fault.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/irql.h"

namespace tarnwick::platform {

class SpinLock {
public:
    // level: the IRQL the holder runs at (DISPATCH_LEVEL for an ordinary
    // driver spin lock, DRIVER_LOCK_LEVEL for the driver-wide lock).
    explicit SpinLock(KIRQL level = DISPATCH_LEVEL) : level_(level) {}
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    // Raises to the lock's level, takes the lock, returns the previous IRQL.
    KIRQL acquire();
    // Releases the lock and lowers to old_irql.
    void release(KIRQL old_irql);

    // For callers already at or above the lock's level (a DPC holding a
    // DISPATCH_LEVEL lock): no IRQL change.
    void acquire_at_level();
    void release_at_level();

    bool held_by_current_thread() const;
    KIRQL level() const { return level_; }

private:
    void lock_checked();
    void unlock_checked();

    KIRQL level_;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

// RAII: acquire() in the constructor, release() in the destructor.
class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock& lock) : lock_(lock), old_(lock.acquire()) {}
    ~SpinLockGuard() { lock_.release(old_); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& lock_;
    KIRQL old_;
};

// A lock that one thread may take again while it holds it (the nesting
// rule of the synchronised call and of the interrupt lock): the first entry
// raises to the lock's level and takes the lock, nested entries only count.
class NestingLock {
public:
    explicit NestingLock(KIRQL level) : level_(level) {}
    NestingLock(const NestingLock&) = delete;
    NestingLock& operator=(const NestingLock&) = delete;

    // Runs fn under the lock at (at least) the lock's level and returns its
    // result.  Nested on the owning thread: runs fn at once.
    template <class F>
    decltype(auto) run(F&& fn) {
        Entry entry(*this);
        return fn();
    }

    bool held_by_current_thread() const;
    // Nesting depth of the calling thread (0 when it does not hold the lock).
    int depth() const;
    KIRQL level() const { return level_; }
    // Changes the level used by later first entries (a synchronisation IRQL
    // raised when another interrupt line joins the lock).
    void set_level(KIRQL level) { level_ = level; }

    // RAII entry used by run(); usable directly where a scope is clearer.
    class Entry {
    public:
        explicit Entry(NestingLock& lock);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        NestingLock& lock_;
        bool first_;
        KIRQL old_irql_ = PASSIVE_LEVEL;
    };

private:
    std::atomic<KIRQL> level_;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // touched only by the owner
};

}  // namespace tarnwick::platform

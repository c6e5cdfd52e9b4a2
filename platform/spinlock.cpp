#include "platform/spinlock.h"

namespace tarnwick::platform {

void SpinLock::lock_checked() {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        irql_fault("spin lock acquired again by the thread that holds it");
    }
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void SpinLock::unlock_checked() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        irql_fault("spin lock released by a thread that does not hold it");
        return;
    }
    owner_.store(std::thread::id{}, std::memory_order_relaxed);
    mutex_.unlock();
}

KIRQL SpinLock::acquire() {
    const KIRQL old = current_irql();
    if (old < level_) raise_irql(level_);
    lock_checked();
    return old;
}

void SpinLock::release(KIRQL old_irql) {
    unlock_checked();
    if (old_irql < current_irql()) lower_irql(old_irql);
}

void SpinLock::acquire_at_level() {
    if (current_irql() < level_) irql_fault("spin lock taken at level below its own without raising");
    lock_checked();
}

void SpinLock::release_at_level() { unlock_checked(); }

bool SpinLock::held_by_current_thread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool NestingLock::held_by_current_thread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// depth_ is not atomic, so it is read only once ownership is known.
int NestingLock::depth() const { return held_by_current_thread() ? depth_ : 0; }

NestingLock::Entry::Entry(NestingLock& lock) : lock_(lock), first_(!lock.held_by_current_thread()) {
    if (first_) {
        const KIRQL level = lock_.level_.load();
        old_irql_ = current_irql();
        if (old_irql_ < level) raise_irql(level);
        lock_.mutex_.lock();
        lock_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        lock_.depth_ = 1;
    } else {
        ++lock_.depth_;
    }
}

NestingLock::Entry::~Entry() {
    if (--lock_.depth_ == 0) {
        lock_.owner_.store(std::thread::id{}, std::memory_order_relaxed);
        lock_.mutex_.unlock();
        if (first_ && old_irql_ < current_irql()) lower_irql(old_irql_);
    }
}

}  // namespace tarnwick::platform

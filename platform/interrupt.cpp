#include "platform/interrupt.h"

#include "platform/dpc.h"

#include <algorithm>

namespace tarnwick::platform {

// ---- InterruptVectors

bool InterruptVectors::deliver(std::uint32_t vector) {
    // The DPCs the routines queue run once the chain is done and its lock is
    // released (a DPC may disconnect an interrupt).
    const DpcQueue::RunHere dpcs(dpcs_.load());
    std::shared_lock running(delivery_);
    std::vector<InterruptObject*> chain;
    {
        std::lock_guard lock(mutex_);
        auto it = chains_.find(vector);
        if (it == chains_.end()) return false;
        chain = it->second;
    }
    bool claimed = false;
    for (InterruptObject* object : chain) {
        if (object->service()) {
            claimed = true;
            if (object->config().mode == InterruptMode::LevelSensitive) break;
        }
    }
    return claimed;
}

std::size_t InterruptVectors::connected(std::uint32_t vector) const {
    std::lock_guard lock(mutex_);
    auto it = chains_.find(vector);
    return it == chains_.end() ? 0 : it->second.size();
}

NTSTATUS InterruptVectors::add(InterruptObject* object) {
    std::unique_lock change(delivery_);
    std::lock_guard lock(mutex_);
    auto& chain = chains_[object->config().vector];
    if (!chain.empty()) {
        const bool all_shared = object->config().shared &&
                                std::all_of(chain.begin(), chain.end(), [](auto* o) { return o->config().shared; });
        if (!all_shared) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    chain.push_back(object);
    return STATUS_SUCCESS;
}

void InterruptVectors::remove(InterruptObject* object) {
    std::unique_lock change(delivery_);
    std::lock_guard lock(mutex_);
    auto it = chains_.find(object->config().vector);
    if (it == chains_.end()) return;
    std::erase(it->second, object);
    if (it->second.empty()) chains_.erase(it);
}

// ---- InterruptObject

InterruptObject::InterruptObject(InterruptVectors& vectors, InterruptServiceRoutine isr, void* context,
                                 const InterruptConfig& config, std::shared_ptr<InterruptLock> lock)
    : vectors_(vectors), isr_(std::move(isr)), context_(context), config_(config), lock_(std::move(lock)) {}

NTSTATUS InterruptObject::connect(InterruptVectors& vectors, InterruptServiceRoutine isr, void* context,
                                  const InterruptConfig& config, std::shared_ptr<InterruptLock> lock,
                                  std::unique_ptr<InterruptObject>& out) {
    out.reset();
    if (!isr || config.synchronize_irql < config.irql || config.irql <= DISPATCH_LEVEL ||
        config.synchronize_irql > HIGH_LEVEL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!lock) {
        lock = std::make_shared<InterruptLock>(config.synchronize_irql);
    } else if (lock->level() < config.synchronize_irql) {
        lock->set_level(config.synchronize_irql);
    }
    std::unique_ptr<InterruptObject> object(
        new InterruptObject(vectors, std::move(isr), context, config, std::move(lock)));
    if (NTSTATUS status = vectors.add(object.get()); !NT_SUCCESS(status)) return status;
    out = std::move(object);
    return STATUS_SUCCESS;
}

InterruptObject::~InterruptObject() {
    if (inside()) irql_fault("interrupt disconnected from inside its own service routine or synchronised call");
    vectors_.remove(this);
}

bool InterruptObject::service() {
    InterruptLock::Entry entry(*lock_);
    // The routine runs at the lock's level and may not lower below it.
    IrqlEntryScope scope(current_irql());
    return isr_(*this, context_);
}

// ---- SynchronizedCall

SynchronizedCall::SynchronizedCall()
    : spin_lock_(std::make_shared<InterruptLock>(DRIVER_LOCK_LEVEL)), current_(spin_lock_.get()) {}

bool SynchronizedCall::attached() const { return current_.load() != spin_lock_.get(); }

bool SynchronizedCall::inside() const {
    return spin_lock_->held_by_current_thread() || current_.load()->held_by_current_thread();
}

void SynchronizedCall::attach(InterruptObject* interrupt) {
    if (inside()) {
        irql_fault("synchronised call switched from inside a synchronised call");
        return;
    }
    std::lock_guard lock(switch_mutex_);
    // Holding the lock now in use means no other thread is inside a call
    // while the switch happens; later callers see the new lock.
    InterruptLock::Entry entry(*current_.load());
    InterruptLock* next = spin_lock_.get();
    if (interrupt != nullptr) {
        attached_locks_.push_back(interrupt->lock_);
        next = interrupt->lock_.get();
    }
    current_.store(next);
}

SynchronizedCall::Scope::Scope(SynchronizedCall& call) : call_(call), dispatch_(DISPATCH_LEVEL) {
    if (call_.inside()) return;  // nested: run at once
    for (;;) {
        InterruptLock* lock = call_.current_.load();
        entry_.emplace(*lock);
        if (call_.current_.load() == lock) return;
        // Switched while we waited for the old lock: take the new one.
        entry_.reset();
    }
}

SynchronizedCall::Scope::~Scope() = default;

}  // namespace tarnwick::platform

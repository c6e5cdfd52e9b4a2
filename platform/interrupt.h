// Interrupt objects, the vector table the machine delivers into, and the
// driver's synchronised call.
//
// A driver connects a service routine to a vector (as returned by the HAL's
// interrupt vector translation).  The machine's interrupt delivery thread
// calls InterruptVectors::deliver(vector) (or InterruptObject::service()
// directly): the service routine then runs at the interrupt's
// synchronisation IRQL holding the interrupt lock.  synchronize() runs a
// routine under the same lock, so it excludes the service routine; both nest
// on the thread that holds the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "platform/irql.h"
#include "platform/spinlock.h"
#include "platform/status.h"

namespace tarnwick::platform {

class DpcQueue;

class InterruptObject;

enum class InterruptMode : std::uint32_t { LevelSensitive = 0, Latched = 1 };

// The service routine: returns true when it claimed the interrupt (its
// device was interrupting).  context is the value given at connection.
using InterruptServiceRoutine = std::function<bool(InterruptObject& interrupt, void* context)>;

struct InterruptConfig {
    std::uint32_t vector = 0;
    KIRQL irql = FIRST_DEVICE_LEVEL;              // the line's device level
    KIRQL synchronize_irql = FIRST_DEVICE_LEVEL;  // >= irql; common to lines sharing a lock
    InterruptMode mode = InterruptMode::LevelSensitive;
    bool shared = false;
    std::uint32_t affinity = 1;
};

// The lock an interrupt object takes; several lines of one device may share
// one (a driver's interrupt spin lock), so that synchronising with one line
// excludes all of them.
using InterruptLock = NestingLock;

// Connected service routines by vector.  A process has one (the kernel's);
// tests may make their own.
class InterruptVectors {
public:
    InterruptVectors() = default;
    InterruptVectors(const InterruptVectors&) = delete;
    InterruptVectors& operator=(const InterruptVectors&) = delete;

    // Runs the service routines connected to vector, in connection order, each
    // under its own lock at its synchronisation IRQL.  Level-sensitive chains
    // stop at the first routine that claims the interrupt; latched chains run
    // every routine.  Returns whether any routine claimed it; false also for a
    // vector with nothing connected.  Called by the machine's delivery thread.
    bool deliver(std::uint32_t vector);

    // Number of objects connected to vector.
    std::size_t connected(std::uint32_t vector) const;
    // The DPC queue whose DPCs the service routines queue: they run on the
    // delivering thread once the routines are done (DpcQueue::RunHere).
    void set_dpc_queue(DpcQueue* dpcs) { dpcs_.store(dpcs); }

private:
    friend class InterruptObject;
    friend class SynchronizedCall;
    NTSTATUS add(InterruptObject* object);
    void remove(InterruptObject* object);

    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::vector<InterruptObject*>> chains_;
    // Held shared while a chain runs, exclusively to change a chain, so that
    // disconnecting waits for a running service routine.
    mutable std::shared_mutex delivery_;
    std::atomic<DpcQueue*> dpcs_{nullptr};
};

class InterruptObject {
public:
    // IoConnectInterrupt: connects isr with context to config.vector.  lock is
    // the interrupt lock to use (null: a lock of the object's own); its level is
    // raised to the synchronisation IRQL when below.  Fails with
    // STATUS_INVALID_PARAMETER for an empty routine, a line IRQL that is not a
    // device level (above DISPATCH_LEVEL) or a synchronisation IRQL below the
    // line's IRQL, STATUS_INSUFFICIENT_RESOURCES when the vector
    // already has a routine connected and either side is not shareable.
    static NTSTATUS connect(InterruptVectors& vectors, InterruptServiceRoutine isr, void* context,
                            const InterruptConfig& config, std::shared_ptr<InterruptLock> lock,
                            std::unique_ptr<InterruptObject>& out);

    // IoDisconnectInterrupt: waits for a running service routine to return.
    ~InterruptObject();
    InterruptObject(const InterruptObject&) = delete;
    InterruptObject& operator=(const InterruptObject&) = delete;

    // Runs the service routine: raises to the synchronisation IRQL, takes the
    // interrupt lock (nesting on this thread) and returns whether it claimed
    // the interrupt.
    bool service();

    // KeSynchronizeExecution: runs fn at the synchronisation IRQL holding the
    // interrupt lock and returns its result.  Called from inside the service
    // routine or another synchronize() on this thread it runs fn at once.
    template <class F>
    decltype(auto) synchronize(F&& fn) {
        InterruptLock::Entry entry(*lock_);
        return fn();
    }

    // True while the calling thread runs inside the service routine or a
    // synchronize() of this object's lock.
    bool inside() const { return lock_->held_by_current_thread(); }

    const InterruptConfig& config() const { return config_; }
    InterruptLock& lock() { return *lock_; }
    void* context() const { return context_; }

private:
    friend class SynchronizedCall;
    InterruptObject(InterruptVectors& vectors, InterruptServiceRoutine isr, void* context,
                    const InterruptConfig& config, std::shared_ptr<InterruptLock> lock);

    InterruptVectors& vectors_;
    InterruptServiceRoutine isr_;
    void* context_;
    InterruptConfig config_;
    std::shared_ptr<InterruptLock> lock_;
};

// The driver-wide synchronised call: a routine runs under one lock shared
// with the interrupt service routine.  Until an interrupt object is attached
// (and again after detach) the lock is a spin lock at DRIVER_LOCK_LEVEL; once
// attached, the call synchronises with that interrupt.  Nesting is per
// thread: a call made inside another call, or inside the attached
// interrupt's service routine, runs at once.  Nothing may wait inside.
class SynchronizedCall {
public:
    SynchronizedCall();
    SynchronizedCall(const SynchronizedCall&) = delete;
    SynchronizedCall& operator=(const SynchronizedCall&) = delete;

    // Runs fn under the driver-wide lock at DISPATCH_LEVEL or above and
    // returns its result.
    template <class F>
    decltype(auto) operator()(F&& fn) {
        Scope scope(*this);
        return fn();
    }

    // Switches to synchronising with interrupt (null: back to the spin lock).
    // Waits until no other thread is inside a call.  Must not be called from
    // inside a call.
    void attach(InterruptObject* interrupt);
    bool attached() const;

    // True while the calling thread is inside a call or inside the attached
    // interrupt's service routine.
    bool inside() const;

    // RAII form of operator().
    class Scope {
    public:
        explicit Scope(SynchronizedCall& call);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SynchronizedCall& call_;
        IrqlGuard dispatch_;                         // at least DISPATCH_LEVEL throughout
        std::optional<InterruptLock::Entry> entry_;  // empty when nested
    };

private:
    std::shared_ptr<InterruptLock> spin_lock_;
    // The lock calls take now: the spin lock or the attached interrupt's.
    std::atomic<InterruptLock*> current_;
    std::mutex switch_mutex_;
    // Every lock ever attached stays alive while this object does, so a
    // thread that read current_ just before a switch never holds a dangling
    // pointer.
    std::vector<std::shared_ptr<InterruptLock>> attached_locks_;
};

}  // namespace tarnwick::platform

// Interrupt request levels, kept per thread.
//
// Each thread carries its current IRQL and an entry level (the level the
// platform entered a routine at: a DPC at DISPATCH_LEVEL, an interrupt
// service routine at the interrupt's level).  The checks mirror what a
// kernel would refuse: raising to a lower level, lowering to a higher one,
// lowering below the entry level, and waiting at DISPATCH_LEVEL or above.  In
// checked builds (TARNWICK_CHECKED) a violation prints what happened and
// aborts; otherwise it is logged once per thread and the call proceeds.
#pragma once

#include <cstdint>

namespace tarnwick::platform {

using KIRQL = std::uint8_t;

inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL FIRST_DEVICE_LEVEL = 3;
inline constexpr KIRQL LAST_DEVICE_LEVEL = 26;
// The level of the driver-wide spin lock used before interrupt lines are
// connected: above every device level.
inline constexpr KIRQL DRIVER_LOCK_LEVEL = 27;
inline constexpr KIRQL HIGH_LEVEL = 31;

// The calling thread's current IRQL (PASSIVE_LEVEL for a new thread).
KIRQL current_irql();

// Raises the calling thread to new_irql and returns the previous level.
// new_irql below the current level is a fault.
KIRQL raise_irql(KIRQL new_irql);

// Lowers the calling thread back to old_irql (a value raise_irql returned).
// old_irql above the current level, or below the entry level, is a fault.
void lower_irql(KIRQL old_irql);

// Raises to DISPATCH_LEVEL (KeRaiseIrqlToDpcLevel).
inline KIRQL raise_irql_to_dpc_level() { return raise_irql(DISPATCH_LEVEL); }

// A fault unless the calling thread may block (IRQL below DISPATCH_LEVEL).
// what names the operation in the message ("wait on event").
void assert_can_wait(const char* what = "wait");

// Reports an IRQL or locking discipline violation: aborts in checked builds,
// logs otherwise.  Used by the platform's own checks.
void irql_fault(const char* message);

// True in checked builds (faults abort).
constexpr bool checked_build() {
#ifdef TARNWICK_CHECKED
    return true;
#else
    return false;
#endif
}

// Raises to a level for the life of the guard (never lowers: when the thread
// is already at or above the level, nothing changes) and restores the
// previous level on destruction.
class IrqlGuard {
public:
    explicit IrqlGuard(KIRQL level);
    ~IrqlGuard();
    IrqlGuard(const IrqlGuard&) = delete;
    IrqlGuard& operator=(const IrqlGuard&) = delete;
    KIRQL previous() const { return previous_; }

private:
    KIRQL previous_;
    bool raised_;
};

// How the platform calls a routine at a fixed level (a DPC, a start routine,
// an interrupt service routine): raises to level, makes level the entry
// level so that the routine cannot lower below it, and on destruction checks
// that the routine returned at the level it was entered at, then restores
// the previous level and entry level.
class IrqlEntryScope {
public:
    explicit IrqlEntryScope(KIRQL level);
    ~IrqlEntryScope();
    IrqlEntryScope(const IrqlEntryScope&) = delete;
    IrqlEntryScope& operator=(const IrqlEntryScope&) = delete;

private:
    KIRQL level_;
    KIRQL previous_irql_;
    KIRQL previous_entry_;
};

}  // namespace tarnwick::platform

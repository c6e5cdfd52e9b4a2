#pragma once
// Raising IRQL for a purpose: the back-ends guard register sequences that
// must not interleave with the interrupt routine (purpose 4) or with anything
// at all (purpose 5) by raising, and restore the saved level afterwards.

#include "platform/irql.h"

namespace tarnwick::backends {

inline constexpr unsigned kIrqlPurposeSynchronise = 4;  // the interrupts' synchronisation IRQL
inline constexpr unsigned kIrqlPurposeHigh = 5;         // HIGH_LEVEL

// Raises the calling thread for `purpose` and returns the level it was at.
// Never lowers: already at or above the target, or for another purpose,
// nothing changes.  `synchronise_irql` is the synchronisation IRQL of the
// driver's connected interrupts.
platform::KIRQL raise_irql_for(unsigned purpose, platform::KIRQL synchronise_irql);

// Lowers to `saved` (a value raise_irql_for returned) when it is below the
// current level; otherwise leaves the level alone.
void restore_irql(platform::KIRQL saved);

// Raises for a purpose for the life of the guard.
class PurposeIrqlGuard {
public:
    PurposeIrqlGuard(unsigned purpose, platform::KIRQL synchronise_irql)
        : saved_(raise_irql_for(purpose, synchronise_irql)) {}
    ~PurposeIrqlGuard() { restore_irql(saved_); }
    PurposeIrqlGuard(const PurposeIrqlGuard&) = delete;
    PurposeIrqlGuard& operator=(const PurposeIrqlGuard&) = delete;
    platform::KIRQL saved() const { return saved_; }

private:
    platform::KIRQL saved_;
};

}  // namespace tarnwick::backends

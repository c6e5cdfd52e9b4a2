#include "platform/irql.h"

#include <cstdio>
#include <cstdlib>

namespace tarnwick::platform {
namespace {

struct ThreadIrql {
    KIRQL current = PASSIVE_LEVEL;
    KIRQL entry = PASSIVE_LEVEL;
    bool warned = false;
};

thread_local ThreadIrql t_irql;

}  // namespace

void irql_fault(const char* message) {
#ifdef TARNWICK_CHECKED
    std::fprintf(stderr, "tarnwick platform: IRQL fault: %s (IRQL %u, entry level %u)\n", message,
                 unsigned{t_irql.current}, unsigned{t_irql.entry});
    std::fflush(stderr);
    std::abort();
#else
    if (!t_irql.warned) {
        t_irql.warned = true;
        std::fprintf(stderr, "tarnwick platform: IRQL fault (ignored): %s (IRQL %u)\n", message,
                     unsigned{t_irql.current});
    }
#endif
}

KIRQL current_irql() { return t_irql.current; }

KIRQL raise_irql(KIRQL new_irql) {
    const KIRQL old = t_irql.current;
    if (new_irql > HIGH_LEVEL) {
        irql_fault("raise to a level above HIGH_LEVEL");
        new_irql = HIGH_LEVEL;
    }
    if (new_irql < old) {
        irql_fault("raise to a level below the current IRQL");
        return old;
    }
    t_irql.current = new_irql;
    return old;
}

void lower_irql(KIRQL old_irql) {
    if (old_irql > t_irql.current) {
        irql_fault("lower to a level above the current IRQL");
        return;
    }
    if (old_irql < t_irql.entry) {
        irql_fault("lower below the level the routine was entered at");
        return;
    }
    t_irql.current = old_irql;
}

void assert_can_wait(const char* what) {
    if (t_irql.current >= DISPATCH_LEVEL) {
        char message[160];
        std::snprintf(message, sizeof message, "%s at DISPATCH_LEVEL or above", what ? what : "wait");
        irql_fault(message);
    }
}

IrqlGuard::IrqlGuard(KIRQL level) : previous_(current_irql()), raised_(level > previous_) {
    if (raised_) raise_irql(level);
}

IrqlGuard::~IrqlGuard() {
    if (raised_) lower_irql(previous_);
}

IrqlEntryScope::IrqlEntryScope(KIRQL level)
    : level_(level), previous_irql_(t_irql.current), previous_entry_(t_irql.entry) {
    if (level < t_irql.current) irql_fault("routine entered below the caller's IRQL");
    t_irql.current = level < t_irql.current ? t_irql.current : level;
    level_ = t_irql.current;
    t_irql.entry = level_;
}

IrqlEntryScope::~IrqlEntryScope() {
    if (t_irql.current != level_) irql_fault("routine returned at another IRQL than it was entered at");
    t_irql.entry = previous_entry_;
    t_irql.current = previous_irql_;
}

}  // namespace tarnwick::platform

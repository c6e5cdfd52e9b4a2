/*
 * Raises the IRQL for a purpose and later puts it back, with the caller carrying the earlier level
 * from one call to the other.
 */
#include "driver/backends/common/irql_purpose.h"

namespace tarnwick::backends {

platform::KIRQL raise_irql_for(unsigned purpose, platform::KIRQL synchronise_irql) {
    const platform::KIRQL current = platform::current_irql();
    platform::KIRQL target = current;
    if (purpose == kIrqlPurposeSynchronise)
        target = synchronise_irql;
    else if (purpose == kIrqlPurposeHigh)
        target = platform::HIGH_LEVEL;
    if (target > current) return platform::raise_irql(target);
    return current;
}

void restore_irql(platform::KIRQL saved) {
    // Equal levels mean there is nothing to undo.
    if (saved < platform::current_irql()) platform::lower_irql(saved);
}

}  // namespace tarnwick::backends

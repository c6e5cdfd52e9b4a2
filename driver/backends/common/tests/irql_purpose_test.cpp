#include "driver/backends/common/irql_purpose.h"

#include <gtest/gtest.h>

namespace tarnwick::backends {
namespace {

using platform::current_irql;
using platform::KIRQL;

TEST(IrqlPurpose, RaisesForItsPurposeAndNeverLowers) {
    struct Case {
        KIRQL start;
        unsigned purpose;
        KIRQL after;
    };
    const Case cases[] = {
        {platform::PASSIVE_LEVEL, kIrqlPurposeSynchronise, 12},
        {platform::PASSIVE_LEVEL, kIrqlPurposeHigh, platform::HIGH_LEVEL},
        {platform::DISPATCH_LEVEL, 3, platform::DISPATCH_LEVEL},  // other purposes leave it
        {20, kIrqlPurposeSynchronise, 20},                        // already above
        {platform::HIGH_LEVEL, kIrqlPurposeSynchronise, platform::HIGH_LEVEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.start) << "/" << c.purpose);
        const KIRQL entry = platform::raise_irql(c.start);
        const KIRQL saved = raise_irql_for(c.purpose, 12);
        EXPECT_EQ(saved, c.start);
        EXPECT_EQ(current_irql(), c.after);
        restore_irql(saved);
        EXPECT_EQ(current_irql(), c.start);
        platform::lower_irql(entry);
    }
}

TEST(IrqlPurpose, RestoreOnlyLowers) {
    const KIRQL entry = platform::raise_irql(platform::DISPATCH_LEVEL);
    restore_irql(20);  // above the current level: nothing happens
    EXPECT_EQ(current_irql(), platform::DISPATCH_LEVEL);
    {
        // The guard saves the level on construction and restores it when the block ends, which the
        // check after the block relies on.
        PurposeIrqlGuard guard(kIrqlPurposeHigh, 12);
        EXPECT_EQ(current_irql(), platform::HIGH_LEVEL);
        EXPECT_EQ(guard.saved(), platform::DISPATCH_LEVEL);
    }
    EXPECT_EQ(current_irql(), platform::DISPATCH_LEVEL);
    platform::lower_irql(entry);
    EXPECT_EQ(current_irql(), platform::PASSIVE_LEVEL);
}

}  // namespace
}  // namespace tarnwick::backends

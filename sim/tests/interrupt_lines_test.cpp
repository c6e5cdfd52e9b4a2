/*
 * Checks that sources sharing a line are combined, so the line drops only when its last source
 * releases it, and that the observer hears of changes of the line, not of each pin.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/interrupt_lines.h"

namespace tarnwick::sim {
namespace {

TEST(InterruptLines, ALineIsAssertedWhileAnySourceDrivesItAndReportsOnlyChanges) {
    InterruptLineSet lines(16);
    std::vector<std::pair<unsigned, bool>> changes;
    lines.set_observer([&](unsigned line, bool asserted) { changes.emplace_back(line, asserted); });
    InterruptPin a(lines, 9), b(lines, 9), other(lines, 3);
    a.set(true);
    b.set(true);
    a.set(true);  // no change
    EXPECT_TRUE(lines.asserted(9));
    a.set(false);
    EXPECT_TRUE(lines.asserted(9));  // b still drives it
    b.set(false);
    EXPECT_FALSE(lines.asserted(9));
    other.pulse();
    const std::vector<std::pair<unsigned, bool>> expect{{9, true}, {9, false}, {3, true}, {3, false}};
    EXPECT_EQ(changes, expect);
    // Sixteen lines are numbered 0 to 15, so 16 is the first one refused.
    EXPECT_THROW(InterruptPin(lines, 16), std::out_of_range);
}

}  // namespace
}  // namespace tarnwick::sim

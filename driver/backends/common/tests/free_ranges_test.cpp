#include "driver/backends/common/free_ranges.h"

#include <gtest/gtest.h>

namespace tarnwick::backends {
namespace {

TEST(FreeRanges, LowAndHighClaimsLeaveTheMiddle) {
    FreeRangeList list(true);
    ASSERT_TRUE(list.subtract(0, 0xA0000));
    ASSERT_TRUE(list.subtract(0xF0000000, 0x10000000));
    EXPECT_EQ(list.largest(), (AddressRange{0xA0000, 0xEFFFFFFF}));
}

TEST(FreeRanges, ClaimInsideSplitsAndTheLargerPartWins) {
    struct Case {
        std::uint64_t start, length;
        AddressRange expected;
    };
    const Case cases[] = {
        {0x40000000, 0x1000, {0x40001000, 0xFFFFFFFF}},  // upper part larger
        {0xC0000000, 0x1000, {0x00000000, 0xBFFFFFFF}},  // lower part larger
        {0x7FFFF800, 0x1000, {0x00000000, 0x7FFFF7FF}},  // equal sizes: the earlier one
    };
    for (const auto& c : cases) {
        FreeRangeList list(true);
        ASSERT_TRUE(list.subtract(c.start, c.length));
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list.largest(), c.expected) << std::hex << c.start;
    }
}

TEST(FreeRanges, EdgesOfTheSpace) {
    FreeRangeList empty_claim(true);
    ASSERT_TRUE(empty_claim.subtract(0, 0));  // a zero-length claim is ignored
    EXPECT_EQ(empty_claim.largest(), (AddressRange{0, 0xFFFFFFFF}));

    FreeRangeList whole(true);
    ASSERT_TRUE(whole.subtract(0, 0x100000000ull));
    EXPECT_FALSE(whole.largest().has_value());

    FreeRangeList top(false);
    ASSERT_TRUE(top.subtract(0xFFFFFFFFFFFFF000ull, 0xFFFFFFFF));  // runs past the top
    EXPECT_EQ(top.largest(), (AddressRange{0, 0xFFFFFFFFFFFFEFFFull}));

    FreeRangeList above(true);
    ASSERT_TRUE(above.subtract(0x100000000ull, 0x1000));  // above the 4 GB limit
    EXPECT_EQ(above.largest(), (AddressRange{0, 0xFFFFFFFF}));
}

TEST(FreeRanges, RunsOutOfEntriesWithoutChangingTheList) {
    FreeRangeList list(true);
    std::uint64_t at = 0x1000;
    std::size_t splits = 0;
    while (list.subtract(at, 0x10)) {
        at += 0x1000;
        ++splits;
    }
    EXPECT_EQ(splits, FreeRangeList::kCapacity - 2);  // the split that needs the last entry fails
    EXPECT_EQ(list.size(), FreeRangeList::kCapacity - 1);
    EXPECT_EQ(list.largest()->first, at - 0x1000 + 0x10);  // the failed claim took nothing
    EXPECT_TRUE(list.subtract(0, 0x1000));                 // trimming needs no entry
}

}  // namespace
}  // namespace tarnwick::backends

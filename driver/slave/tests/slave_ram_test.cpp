// The slave RAM free-range table.

#include <gtest/gtest.h>

#include <random>

#include "driver/slave/slave_ram.h"

namespace tarnwick::slave {
namespace {

constexpr std::uint64_t kBase = 0x0F000000;
constexpr std::uint64_t kMb = 0x100000;
constexpr std::uint64_t k64 = 0x10000;

TEST(SlaveRamTable, FromTheTopTakesTheHighestAlignedBlockOfTheFirstFittingRange) {
    struct Case {
        std::uint64_t ram_base, ram_length, length, expected;
    };
    const Case cases[] = {
        {kBase, kMb, k64, kBase + kMb - k64},         // the top unit
        {kBase, kMb, 3 * k64, kBase + 0xC0000},       // aligned to a multiple of 30000h
        {kBase + 0x8000, kMb, k64, kBase + 0xF0000},  // a start off the unit
        {kBase, kMb, 2 * kMb, 0},                     // too long: nothing
    };
    for (const Case& c : cases) {
        SlaveRamTable t(c.ram_base, c.ram_length);
        const auto a = t.allocate(0, c.length, true);
        if (c.expected == 0) {
            EXPECT_EQ(a.result, RamResult::no_space);
            continue;
        }
        ASSERT_EQ(a.result, RamResult::ok) << std::hex << c.length;
        EXPECT_EQ(a.base, c.expected) << std::hex << c.length;
    }
}

TEST(SlaveRamTable, BytesAboveTheBlockStayFree) {
    // 0F008000h + 1 MB ends 8000h above a 64 KB boundary: that piece is
    // not lost.
    SlaveRamTable t(kBase + 0x8000, kMb);
    const auto a = t.allocate(0, k64, true);
    ASSERT_EQ(a.result, RamResult::ok);
    EXPECT_EQ(a.base, kBase + 0xF0000);
    ASSERT_EQ(t.ranges().size(), 2u);
    EXPECT_EQ(t.ranges()[0], (FreeRange{kBase + 0x8000, 0xF0000 - 0x8000}));
    EXPECT_EQ(t.ranges()[1], (FreeRange{kBase + 0x100000, 0x8000}));
    EXPECT_EQ(t.free(a.base, k64), RamResult::ok);
    ASSERT_EQ(t.ranges().size(), 1u);
    EXPECT_EQ(t.ranges()[0], (FreeRange{kBase + 0x8000, kMb}));
}

TEST(SlaveRamTable, FreeMergesWithBothNeighbours) {
    SlaveRamTable t(kBase, kMb);
    std::vector<std::uint64_t> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(t.allocate(0, k64, true).base);
    EXPECT_EQ(blocks, (std::vector<std::uint64_t>{kBase + 0xF0000, kBase + 0xE0000, kBase + 0xD0000, kBase + 0xC0000}));
    ASSERT_EQ(t.free(blocks[0], k64), RamResult::ok);  // merges with nothing below it
    ASSERT_EQ(t.free(blocks[2], k64), RamResult::ok);  // a range of its own
    EXPECT_EQ(t.ranges().size(), 3u);
    ASSERT_EQ(t.free(blocks[1], k64), RamResult::ok);  // joins both
    EXPECT_EQ(t.ranges().size(), 2u);
    ASSERT_EQ(t.free(blocks[3], k64), RamResult::ok);
    ASSERT_EQ(t.ranges().size(), 1u);
    EXPECT_EQ(t.ranges()[0], (FreeRange{kBase, kMb}));
}

TEST(SlaveRamTable, CheckAndGivenBlocks) {
    SlaveRamTable t(kBase, kMb);
    EXPECT_TRUE(t.check(kBase, kMb));
    EXPECT_FALSE(t.check(kBase - 1, 2));
    EXPECT_FALSE(t.check(kBase + kMb - 1, 2));
    EXPECT_FALSE(t.check(UINT64_MAX, 2));  // wraps: never inside
    ASSERT_EQ(t.allocate(kBase + 0x20000, k64, false).result, RamResult::ok);
    EXPECT_FALSE(t.check(kBase + 0x20000, 1));
    EXPECT_FALSE(t.check(kBase + 0x1FFFF, 2));
    EXPECT_TRUE(t.check(kBase + 0x30000, 1));
    EXPECT_EQ(t.allocate(kBase + 0x28000, 16, false).result, RamResult::no_space);
    // Giving back what is free already, or what lies outside, is refused.
    EXPECT_EQ(t.free(kBase + 0x30000, k64), RamResult::invalid);
    EXPECT_EQ(t.free(kBase + kMb, k64), RamResult::invalid);
    EXPECT_EQ(t.free(kBase + 0x20000, k64), RamResult::ok);
    EXPECT_TRUE(t.check(kBase, kMb));
}

TEST(SlaveRamTable, GrowsBy128EntriesAndStopsCleanlyWhenGrowingFails) {
    std::vector<std::size_t> asked;
    SlaveRamTable t(0x10000000, 0x1000 * 600, [&](std::size_t entries) {
        asked.push_back(entries);
        return entries <= 256;
    });
    EXPECT_EQ(t.room(), 128u);
    // Taking every other page out leaves one free range per hole.
    std::size_t made = 0;
    RamResult last = RamResult::ok;
    for (std::uint64_t page = 1; page < 600; page += 2) {
        last = t.allocate(0x10000000 + page * 0x1000, 0x1000, false).result;
        if (last != RamResult::ok) break;
        ++made;
    }
    EXPECT_EQ(last, RamResult::out_of_memory);
    EXPECT_EQ(asked, (std::vector<std::size_t>{256, 384}));
    EXPECT_EQ(t.room(), 256u);
    EXPECT_EQ(t.ranges().size(), 256u);
    EXPECT_EQ(made, 255u);
    // The refused split left the table as it was: the page is still free.
    EXPECT_TRUE(t.check(0x10000000 + (2 * made + 1) * 0x1000, 0x1000));
    // An allocation that needs no new entry still works.
    EXPECT_EQ(t.allocate(0x10000000, 0x1000, false).result, RamResult::ok);
}

TEST(SlaveRamTable, WrappingRangesAreRefused) {
    SlaveRamTable wraps(UINT64_MAX - 0xFFF, 0x2000);
    EXPECT_TRUE(wraps.ranges().empty());
    EXPECT_EQ(wraps.allocate(0, 0x1000, true).result, RamResult::no_space);
    SlaveRamTable top(UINT64_MAX - 0xFFFF, 0x10000);  // the very top, no wrap
    const auto a = top.allocate(0, 0x10000, true);
    ASSERT_EQ(a.result, RamResult::ok);
    EXPECT_EQ(a.base, UINT64_MAX - 0xFFFF);
    EXPECT_EQ(top.allocate(UINT64_MAX, 2, false).result, RamResult::invalid);
    EXPECT_EQ(top.free(a.base, 0x10000), RamResult::ok);
    EXPECT_EQ(top.allocate(0, 0, true).result, RamResult::invalid);
}

// Against a model of one flag per page: random allocations (chosen and
// given) and frees keep the table ascending, merged, inside the RAM and
// equal to the model's free pages.
TEST(SlaveRamTable, RandomOperationsMatchAPageModel) {
    constexpr std::uint64_t kPage = 0x1000, kPages = 96, kRamBase = 0x40000000;
    SlaveRamTable t(kRamBase, kPages * kPage);
    std::vector<bool> used(kPages, false);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;  // base, length
    std::mt19937_64 random(12345);
    for (int step = 0; step < 4000; ++step) {
        const unsigned op = random() % 3;
        if (op < 2) {
            const std::uint64_t pages = 1 + random() % 4;
            const std::uint64_t length = pages * kPage;
            std::uint64_t asked = 0;
            if (op == 1) asked = kRamBase + (random() % kPages) * kPage;
            const auto a = t.allocate(asked, length, random() % 2 == 0);
            // What the model says is possible.
            auto free_at = [&](std::uint64_t base) {
                if (base < kRamBase || base + length > kRamBase + kPages * kPage) return false;
                for (std::uint64_t p = (base - kRamBase) / kPage; p < (base - kRamBase) / kPage + pages; ++p)
                    if (used[p]) return false;
                return true;
            };
            if (a.result == RamResult::ok) {
                ASSERT_TRUE(free_at(a.base)) << step;
                ASSERT_EQ(a.base, asked != 0 ? asked : a.base - a.base % length) << step;
                for (std::uint64_t p = (a.base - kRamBase) / kPage; p < (a.base - kRamBase) / kPage + pages; ++p)
                    used[p] = true;
                held.emplace_back(a.base, length);
            } else {
                ASSERT_EQ(a.result, RamResult::no_space) << step;
                if (asked != 0) {
                    ASSERT_FALSE(free_at(asked)) << step;
                } else {
                    // No free block aligned to a multiple of the length anywhere.
                    for (std::uint64_t b = (kRamBase + length - 1) / length * length;
                         b + length <= kRamBase + kPages * kPage; b += length)
                        ASSERT_FALSE(free_at(b)) << step << " " << std::hex << b;
                }
            }
        } else if (!held.empty()) {
            const std::size_t i = random() % held.size();
            ASSERT_EQ(t.free(held[i].first, held[i].second), RamResult::ok) << step;
            for (std::uint64_t p = (held[i].first - kRamBase) / kPage;
                 p < (held[i].first - kRamBase + held[i].second) / kPage; ++p)
                used[p] = false;
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // The table is the model's free pages, ascending and merged.
        std::vector<FreeRange> expected;
        for (std::uint64_t p = 0; p < kPages; ++p) {
            if (used[p]) continue;
            if (!expected.empty() && expected.back().base + expected.back().length == kRamBase + p * kPage)
                expected.back().length += kPage;
            else
                expected.push_back({kRamBase + p * kPage, kPage});
        }
        ASSERT_EQ(t.ranges(), expected) << step;
    }
}

TEST(SlaveRamTable, NoSlaveRamHasNothingToGive) {
    SlaveRamTable none;
    EXPECT_EQ(none.allocate(0, 0x1000, true).result, RamResult::no_space);
    EXPECT_FALSE(none.check(0x1000, 1));
    EXPECT_EQ(none.free(0x1000, 0x1000), RamResult::invalid);
}

}  // namespace
}  // namespace tarnwick::slave

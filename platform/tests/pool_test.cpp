#include <cstdint>

#include <gtest/gtest.h>

#include "platform/irql.h"
#include "platform/pool.h"

namespace tarnwick::platform {
namespace {

TEST(Pool, ChunksAreWholeZeroedAlignedPagesCountedByTag) {
    Pool pool;
    constexpr std::uint32_t kOther = pool_tag("Othr");
    EXPECT_EQ(kDriverPoolTag, 0x206B6444u);  // 'D' 'd' 'k' ' ' from the low byte
    {
        PoolChunk small = pool.allocate(1);
        PoolChunk big = pool.allocate(kPageSize + 1);
        PoolChunk other = pool.allocate(100, kOther);
        ASSERT_TRUE(small && big && other);
        EXPECT_EQ(small.size(), kPageSize);
        EXPECT_EQ(big.size(), 2 * kPageSize);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big.data()) % kPageSize, 0u);
        for (std::byte b : big.bytes()) ASSERT_EQ(b, std::byte{0});
        EXPECT_EQ(pool.outstanding(kDriverPoolTag), (Pool::Usage{2, 3 * kPageSize}));
        EXPECT_EQ(pool.outstanding(), (Pool::Usage{3, 4 * kPageSize}));
        PoolChunk moved = std::move(small);
        EXPECT_FALSE(small);
        moved.reset();
        EXPECT_EQ(pool.outstanding(kDriverPoolTag).chunks, 1u);
    }
    EXPECT_EQ(pool.outstanding(), Pool::Usage{});
}

TEST(Pool, AllocatesAtDispatchAndFailsWhenToldTo) {
    Pool pool;
    IrqlGuard dispatch(DISPATCH_LEVEL);
    EXPECT_TRUE(pool.allocate(64));
    EXPECT_FALSE(pool.allocate(0));
    pool.fail_nth_allocation(2);
    EXPECT_TRUE(pool.allocate(64));
    EXPECT_FALSE(pool.allocate(64));
    EXPECT_TRUE(pool.allocate(64));
    EXPECT_EQ(pool.outstanding().chunks, 0u);  // every chunk above was a temporary
}

TEST(PoolDeath, PagedPoolAtDispatchAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!checked_build()) GTEST_SKIP();
    EXPECT_DEATH(
        {
            Pool pool;
            IrqlGuard dispatch(DISPATCH_LEVEL);
            (void)pool.allocate(64, kDriverPoolTag, PoolType::Paged);
        },
        "paged pool");
}

}  // namespace
}  // namespace tarnwick::platform

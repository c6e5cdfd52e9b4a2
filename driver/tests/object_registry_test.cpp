/*
 * Exercises a hashed registry that allows several records under one key, finds the oldest first
 * and keeps record addresses stable. Visitors return true to go on and false to stop. The last
 * test backs the registry with a driver pool and checks that its memory is given back.
 */
#include "driver/load/object_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/load/driver_allocator.h"

namespace tarnwick::driver {
namespace {

struct Record {
    int value = 0;
    std::string text;
};

TEST(ObjectRegistry, InsertFindEraseWithRepeatedKeys) {
    ObjectRegistry<int, Record> reg(40);
    EXPECT_EQ(reg.bucket_count(), 40u);
    // This reference is used again after more inserts and an erase, which relies on records not
    // moving.
    Record& a = reg.insert(7);
    EXPECT_EQ(a.value, 0);  // value-initialised
    a.value = 1;
    reg.insert(7).value = 2;
    reg.insert(47).value = 3;  // same bucket as 7
    reg.insert(8).value = 4;
    EXPECT_EQ(reg.size(), 4u);

    ASSERT_NE(reg.find(7), nullptr);
    EXPECT_EQ(reg.find(7)->value, 1);  // the first under the key
    EXPECT_EQ(reg.find(47)->value, 3);
    EXPECT_EQ(reg.find(9), nullptr);

    std::vector<int> under7;
    reg.for_each_of(7, [&](Record& r) {
        under7.push_back(r.value);
        return true;
    });
    EXPECT_EQ(under7, (std::vector<int>{1, 2}));

    Record* second = nullptr;
    // Stops at the record with value 2, leaving its address in second for the erase calls.
    reg.for_each_of(7, [&](Record& r) {
        second = &r;
        return r.value != 2;
    });
    // Erase needs both the key and the record's address; a valid address under another key removes
    // nothing.
    EXPECT_FALSE(reg.erase(8, second));  // wrong key: not found
    EXPECT_TRUE(reg.erase(7, second));
    EXPECT_EQ(reg.size(), 3u);
    EXPECT_EQ(reg.find(7), &a);  // addresses stay put

    // Returns the number removed: one, as the other record under 7 is already gone. Keys 47 and 8
    // remain.
    EXPECT_EQ(reg.erase_all(7), 1u);
    EXPECT_EQ(reg.find(7), nullptr);
    EXPECT_EQ(reg.size(), 2u);
}

TEST(ObjectRegistry, EnumerationStops) {
    ObjectRegistry<std::string, Record> names(100);
    for (int i = 0; i < 10; ++i) names.insert("name" + std::to_string(i)).value = i;
    int visited = 0;
    EXPECT_TRUE(names.for_each([&](const std::string&, Record&) {
        ++visited;
        return true;
    }));
    EXPECT_EQ(visited, 10);
    visited = 0;
    // The visitor returns true for visits 1 and 2 and false on the third, so for_each reports an
    // early stop.
    EXPECT_FALSE(names.for_each([&](const std::string&, Record&) { return ++visited < 3; }));
    EXPECT_EQ(visited, 3);
    names.clear();
    EXPECT_TRUE(names.empty());
}

TEST(ObjectRegistry, RecordsComeFromDriverPoolAndAreGivenBackAtRelease) {
    platform::Pool pool;
    {
        // The scopes fix the order: the registry goes first, then the allocator releases its
        // chunks, and the pool outlives both.
        DriverAllocator allocator(pool);
        {
            ObjectRegistry<const void*, Record> reg(40, allocator.resource());
            // Keys are the numbers 1 to 500 cast to pointers; they are only compared and hashed,
            // never dereferenced.
            for (int i = 0; i < 500; ++i) reg.insert(reinterpret_cast<const void*>(std::uintptr_t(i + 1)));
            EXPECT_GT(pool.outstanding(platform::kDriverPoolTag).chunks, 0u);
            const auto usage = pool.outstanding(platform::kDriverPoolTag);
            // Chunks are taken from the pool in whole pages, not per record.
            EXPECT_EQ(usage.bytes % platform::kPageSize, 0u);
        }
        allocator.release();
        EXPECT_EQ(pool.outstanding(platform::kDriverPoolTag).chunks, 0u);
    }
}

}  // namespace
}  // namespace tarnwick::driver

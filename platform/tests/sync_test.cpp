#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/interrupt.h"
#include "platform/spinlock.h"

namespace tarnwick::platform {
namespace {

InterruptConfig line(std::uint32_t vector, KIRQL irql, bool shared = false,
                     InterruptMode mode = InterruptMode::LevelSensitive) {
    InterruptConfig c;
    c.vector = vector;
    c.irql = irql;
    c.synchronize_irql = irql;
    c.shared = shared;
    c.mode = mode;
    return c;
}

TEST(SpinLock, RaisesToDispatchAndRestores) {
    SpinLock lock;
    {
        SpinLockGuard guard(lock);
        EXPECT_EQ(current_irql(), DISPATCH_LEVEL);
        EXPECT_TRUE(lock.held_by_current_thread());
    }
    EXPECT_EQ(current_irql(), PASSIVE_LEVEL);
    EXPECT_FALSE(lock.held_by_current_thread());
}

TEST(SpinLockDeath, TakingItTwiceOnOneThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!checked_build()) GTEST_SKIP();
    EXPECT_DEATH(
        {
            SpinLock lock;
            lock.acquire();
            lock.acquire();
        },
        "acquired again");
}

TEST(SynchronizedCall, SpinLockModeRunsAtLevel27AndNests) {
    SynchronizedCall sync;
    int depth_seen = 0;
    const int result = sync([&] {
        EXPECT_EQ(current_irql(), DRIVER_LOCK_LEVEL);
        EXPECT_TRUE(sync.inside());
        // Nested: runs at once instead of deadlocking on the lock.
        return sync([&] {
            depth_seen = 2;
            return 42;
        });
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(depth_seen, 2);
    EXPECT_FALSE(sync.inside());
    EXPECT_EQ(current_irql(), PASSIVE_LEVEL);
}

TEST(Interrupt, ConnectValidatesAndSharesOnlyWhenAllowed) {
    InterruptVectors vectors;
    std::unique_ptr<InterruptObject> a, b, c;
    auto isr = [](InterruptObject&, void*) { return true; };
    InterruptConfig bad = line(5, 10);
    bad.synchronize_irql = 9;
    EXPECT_EQ(InterruptObject::connect(vectors, isr, nullptr, bad, nullptr, a), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(InterruptObject::connect(vectors, {}, nullptr, line(5, 10), nullptr, a), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(InterruptObject::connect(vectors, isr, nullptr, line(5, 10, false), nullptr, a), STATUS_SUCCESS);
    EXPECT_EQ(InterruptObject::connect(vectors, isr, nullptr, line(5, 10, true), nullptr, b),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(b, nullptr);
    a.reset();  // disconnect
    EXPECT_EQ(vectors.connected(5), 0u);
    ASSERT_EQ(InterruptObject::connect(vectors, isr, nullptr, line(5, 10, true), nullptr, b), STATUS_SUCCESS);
    ASSERT_EQ(InterruptObject::connect(vectors, isr, nullptr, line(5, 10, true), nullptr, c), STATUS_SUCCESS);
    EXPECT_EQ(vectors.connected(5), 2u);
}

TEST(Interrupt, ChainsStopAtTheClaimForLevelLinesOnly) {
    for (InterruptMode mode : {InterruptMode::LevelSensitive, InterruptMode::Latched}) {
        InterruptVectors vectors;
        int first = 0, second = 0;
        std::unique_ptr<InterruptObject> a, b;
        ASSERT_EQ(InterruptObject::connect(
                      vectors, [&](InterruptObject&, void*) { return ++first, true; }, nullptr, line(7, 12, true, mode),
                      nullptr, a),
                  STATUS_SUCCESS);
        ASSERT_EQ(InterruptObject::connect(
                      vectors, [&](InterruptObject&, void*) { return ++second, false; }, nullptr,
                      line(7, 12, true, mode), nullptr, b),
                  STATUS_SUCCESS);
        EXPECT_TRUE(vectors.deliver(7));
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, mode == InterruptMode::Latched ? 1 : 0);
        EXPECT_FALSE(vectors.deliver(8));  // nothing connected
    }
}

TEST(Interrupt, ServiceRoutineRunsAtItsLevelWithContext) {
    InterruptVectors vectors;
    int context_value = 7;
    KIRQL seen = 0;
    void* seen_context = nullptr;
    std::unique_ptr<InterruptObject> object;
    ASSERT_EQ(InterruptObject::connect(
                  vectors,
                  [&](InterruptObject& self, void* context) {
                      seen = current_irql();
                      seen_context = context;
                      // synchronize() from inside the routine runs at once.
                      return self.synchronize([&] { return self.inside(); });
                  },
                  &context_value, line(3, 14), nullptr, object),
              STATUS_SUCCESS);
    std::thread([&] { EXPECT_TRUE(vectors.deliver(3)); }).join();
    EXPECT_EQ(seen, 14);
    EXPECT_EQ(seen_context, &context_value);
}

// The routine and synchronised code both do unguarded read-modify-write on
// one counter; lost updates would show the exclusion failing.
TEST(SynchronizedCall, AttachedCallExcludesTheServiceRoutineAndNestsInsideIt) {
    InterruptVectors vectors;
    SynchronizedCall sync;
    long counter = 0;
    bool nested_ran = false;
    std::unique_ptr<InterruptObject> object;
    ASSERT_EQ(InterruptObject::connect(
                  vectors,
                  [&](InterruptObject&, void*) {
                      long v = counter;
                      counter = v + 1;
                      // The driver's synchronised call from inside its routine.
                      sync([&] { nested_ran = true; });
                      return true;
                  },
                  nullptr, line(9, 20), nullptr, object),
              STATUS_SUCCESS);
    sync.attach(object.get());
    EXPECT_TRUE(sync.attached());
    constexpr int kRounds = 20000;
    std::thread machine([&] {
        for (int i = 0; i < kRounds; ++i) vectors.deliver(9);
    });
    for (int i = 0; i < kRounds; ++i) {
        sync([&] {
            EXPECT_EQ(current_irql(), 20);
            long v = counter;
            counter = v + 1;
        });
    }
    machine.join();
    EXPECT_EQ(counter, 2L * kRounds);
    EXPECT_TRUE(nested_ran);
    sync.attach(nullptr);
    EXPECT_FALSE(sync.attached());
    sync([&] { EXPECT_EQ(current_irql(), DRIVER_LOCK_LEVEL); });
}

TEST(Interrupt, LinesSharingALockExcludeEachOther) {
    InterruptVectors vectors;
    auto lock = std::make_shared<InterruptLock>(DISPATCH_LEVEL);
    long counter = 0;
    auto bump = [&](InterruptObject&, void*) {
        long v = counter;
        counter = v + 1;
        return true;
    };
    std::unique_ptr<InterruptObject> a, b;
    ASSERT_EQ(InterruptObject::connect(vectors, bump, nullptr, line(1, 5), lock, a), STATUS_SUCCESS);
    ASSERT_EQ(InterruptObject::connect(vectors, bump, nullptr, line(2, 8), lock, b), STATUS_SUCCESS);
    EXPECT_EQ(lock->level(), 8);  // raised to the higher line
    std::thread t1([&] {
        for (int i = 0; i < 20000; ++i) vectors.deliver(1);
    });
    for (int i = 0; i < 20000; ++i) vectors.deliver(2);
    t1.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace tarnwick::platform

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatcher.h"
#include "platform/dpc.h"
#include "platform/event.h"
#include "platform/semaphore.h"
#include "platform/timer.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

class WaitTest : public ::testing::Test {
protected:
    // Spins until done() holds: every thread it waits for can run, so no
    // time bound is needed.
    template <class F>
    static void spin_until(F done) {
        while (!done()) std::this_thread::yield();
    }
    // Returns once a waiter started after `before` was read waits (its
    // deadline fixed), or is done.
    void wait_blocked(std::uint64_t before, const std::atomic<bool>& done) {
        spin_until([&] { return done.load() || dispatcher.blocks() > before; });
    }
    // Moves the clock; returns once the waiter has looked at the time again
    // and waits on, or is done.
    void advance_seen(std::int64_t units, const std::atomic<bool>& done) {
        const std::uint64_t seen = dispatcher.blocks();
        clock.advance(units);
        spin_until([&] { return done.load() || dispatcher.blocks() > seen; });
    }

    VirtualClock clock;
    Dispatcher dispatcher{clock};
    DpcQueue dpcs{DpcQueue::Mode::Manual};
};

TEST_F(WaitTest, NotificationEventReleasesEveryWaiterAndStaysSet) {
    Event event(dispatcher, EventType::Notification);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (event.wait() == STATUS_SUCCESS) ++released;
        });
    }
    EXPECT_FALSE(event.set());
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_TRUE(event.read_state());
    EXPECT_TRUE(event.reset());
    EXPECT_EQ(event.wait(Timeout::relative(0)), STATUS_TIMEOUT);
}

TEST_F(WaitTest, SynchronizationEventReleasesOneWaiterPerSet) {
    Event event(dispatcher, EventType::Synchronization);
    const Timeout deadline = Timeout::absolute(clock.system_time() + to_units(1s));
    std::atomic<int> successes{0}, timeouts{0}, finished{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            (event.wait(deadline) == STATUS_SUCCESS ? successes : timeouts)++;
            ++finished;
        });
    }
    event.set();
    while (successes.load() == 0) std::this_thread::yield();
    clock.advance(2s);  // the other waiter's deadline passes
    for (auto& t : waiters) t.join();
    EXPECT_EQ(successes.load(), 1);
    EXPECT_EQ(timeouts.load(), 1);
    EXPECT_FALSE(event.read_state());  // consumed by the released waiter
}

// A thread's blocking notice comes once, before its wait would block and
// outside the dispatcher lock: here it signals the very event waited on,
// which the wait then takes without blocking at all.
TEST_F(WaitTest, BlockingNoticeComesOnceBeforeAWaitBlocks) {
    struct Notice {
        Event* event;
        int told = 0;
    };
    Event event(dispatcher, EventType::Synchronization);
    Notice notice{&event};
    Dispatcher::set_blocking_notice(
        [](void* context) {
            auto* n = static_cast<Notice*>(context);
            ++n->told;
            n->event->set();
        },
        &notice);
    const std::uint64_t before = dispatcher.blocks();
    EXPECT_EQ(event.wait(Timeout::relative(0)), STATUS_TIMEOUT);  // a poll never blocks
    EXPECT_EQ(notice.told, 0);
    EXPECT_EQ(event.wait(), STATUS_SUCCESS);
    EXPECT_EQ(notice.told, 1);
    EXPECT_EQ(dispatcher.blocks(), before);
    EXPECT_FALSE(event.read_state());  // the wait consumed it
    event.set();
    EXPECT_EQ(event.wait(), STATUS_SUCCESS);  // signalled already: no notice
    EXPECT_EQ(notice.told, 1);
    // The notice is this thread's: another thread's wait blocks untold.
    std::atomic<bool> done{false};
    const std::uint64_t blocked = dispatcher.blocks();
    std::thread other([&] {
        EXPECT_EQ(event.wait(), STATUS_SUCCESS);
        done = true;
    });
    wait_blocked(blocked, done);
    event.set();
    other.join();
    EXPECT_EQ(notice.told, 1);
    Dispatcher::set_blocking_notice(nullptr, nullptr);
}

TEST_F(WaitTest, VirtualTimeoutWakesWhenTheClockPassesIt) {
    Event never(dispatcher, EventType::Notification);
    std::atomic<bool> done{false};
    NTSTATUS result = STATUS_PENDING;
    const std::uint64_t before = dispatcher.blocks();
    std::thread waiter([&] {
        result = never.wait(Timeout::after(10s));
        done = true;
    });
    wait_blocked(before, done);
    advance_seen(to_units(10s) - 1, done);
    EXPECT_FALSE(done.load());
    clock.advance(1);
    waiter.join();
    EXPECT_EQ(result, STATUS_TIMEOUT);
    EXPECT_EQ(clock.interrupt_time(), to_units(10s));
}

TEST_F(WaitTest, DelayEndsOnVirtualTime) {
    std::atomic<bool> done{false};
    std::int64_t woke_at = 0;
    const std::uint64_t before = dispatcher.blocks();
    std::thread sleeper([&] {
        dispatcher.delay(Timeout::after(3s));
        woke_at = clock.interrupt_time();
        done = true;
    });
    wait_blocked(before, done);
    advance_seen(to_units(3s) - 1, done);
    EXPECT_FALSE(done.load());
    clock.advance(1);
    sleeper.join();
    EXPECT_EQ(woke_at, to_units(3s));
}

TEST_F(WaitTest, SemaphoreCountsAndRefusesToPassItsLimit) {
    Semaphore sem(dispatcher, 0, 2);
    ASSERT_TRUE(sem.valid());
    EXPECT_EQ(sem.release(1).status, STATUS_SUCCESS);
    const auto over = sem.release(2);
    EXPECT_EQ(over.status, STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    EXPECT_EQ(over.previous, 1);
    EXPECT_EQ(sem.read_state(), 1);  // unchanged by the refused release
    EXPECT_EQ(sem.release(0).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sem.release(1).previous, 1);
    EXPECT_EQ(sem.wait(Timeout::relative(0)), STATUS_SUCCESS);
    EXPECT_EQ(sem.wait(Timeout::relative(0)), STATUS_SUCCESS);
    EXPECT_EQ(sem.wait(Timeout::relative(0)), STATUS_TIMEOUT);
    EXPECT_FALSE(Semaphore(dispatcher, 3, 2).valid());
    EXPECT_FALSE(Semaphore(dispatcher, 0, 0).valid());
}

TEST_F(WaitTest, WaitAnyReportsTheIndexAndWaitAllNeedsEveryObject) {
    Event a(dispatcher, EventType::Synchronization), b(dispatcher, EventType::Synchronization);
    Waitable* both[] = {&a, &b};
    EXPECT_EQ(dispatcher.wait_any(both, Timeout::relative(0)), STATUS_TIMEOUT);
    b.set();
    EXPECT_EQ(dispatcher.wait_any(both, Timeout::relative(0)), STATUS_WAIT_0 + 1);
    EXPECT_FALSE(b.read_state());
    a.set();
    EXPECT_EQ(dispatcher.wait_all(both, Timeout::relative(0)), STATUS_TIMEOUT);
    EXPECT_TRUE(a.read_state());  // a failed wait-all consumes nothing
    b.set();
    EXPECT_EQ(dispatcher.wait_all(both, Timeout::relative(0)), STATUS_SUCCESS);
    EXPECT_FALSE(a.read_state());
    EXPECT_FALSE(b.read_state());

    VirtualClock other_clock;
    Dispatcher other(other_clock);
    Event foreign(other, EventType::Notification, true);
    Waitable* mixed[] = {&a, &foreign};
    EXPECT_EQ(dispatcher.wait_any(mixed, Timeout::relative(0)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(dispatcher.wait_any({}, Timeout::relative(0)), STATUS_INVALID_PARAMETER);
    Semaphore one(dispatcher, 1, 1);
    Waitable* twice[] = {&one, &one};
    EXPECT_EQ(dispatcher.wait_all(twice, Timeout::relative(0)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(one.read_state(), 1);
}

TEST_F(WaitTest, PeriodicTimerFiresEveryPeriodOnVirtualTime) {
    std::vector<std::int64_t> fired_at;
    Dpc dpc(dpcs, [&](Dpc&, void*, void*, void*) { fired_at.push_back(clock.interrupt_time()); });
    Timer timer(dispatcher);
    EXPECT_FALSE(timer.set(Timeout::after(10ms), 5, &dpc));
    for (int step = 0; step < 8; ++step) {
        clock.advance(5ms);
        dpcs.drain();
    }
    const std::vector<std::int64_t> expected = {to_units(10ms), to_units(15ms), to_units(20ms), to_units(25ms),
                                                to_units(30ms), to_units(35ms), to_units(40ms)};
    EXPECT_EQ(fired_at, expected);
    EXPECT_TRUE(timer.read_state());
    EXPECT_TRUE(timer.cancel());
    clock.advance(1s);
    EXPECT_EQ(dpcs.drain(), 0u);
    EXPECT_FALSE(timer.cancel());
}

TEST_F(WaitTest, TimersFireInDeadlineOrderWithinOneAdvance) {
    std::string order;
    auto recorder = [&](char name) { return [&, name](Dpc&, void*, void*, void*) { order += name; }; };
    Dpc da(dpcs, recorder('a')), db(dpcs, recorder('b')), dc(dpcs, recorder('c'));
    Timer ta(dispatcher), tb(dispatcher), tc(dispatcher);
    ta.set(Timeout::after(30ms), 0, &da);
    tb.set(Timeout::after(10ms), 0, &db);
    // Absolute due time: 20 ms from now in system time.
    tc.set(Timeout::absolute(clock.system_time() + to_units(20ms)), 0, &dc);
    clock.advance(25ms);
    EXPECT_EQ(dpcs.drain(), 2u);
    EXPECT_EQ(order, "bc");
    EXPECT_TRUE(ta.armed());
    clock.advance(5ms);
    dpcs.drain();
    EXPECT_EQ(order, "bca");
    EXPECT_FALSE(ta.armed());
}

TEST_F(WaitTest, ReArmingAndWaitingOnATimer) {
    Timer timer(dispatcher, TimerType::Synchronization);
    EXPECT_FALSE(timer.set(Timeout::after(1s)));
    EXPECT_TRUE(timer.set(Timeout::after(2s)));  // re-armed: the first due time is gone
    clock.advance(1500ms);
    EXPECT_FALSE(timer.read_state());
    std::atomic<bool> done{false};
    NTSTATUS result = STATUS_PENDING;
    std::thread waiter([&] {
        result = timer.wait(Timeout::after(1h));
        done = true;
    });
    clock.advance(600ms);
    while (!done.load()) std::this_thread::yield();
    waiter.join();
    EXPECT_EQ(result, STATUS_SUCCESS);
    EXPECT_FALSE(timer.read_state());  // a synchronization timer resets when a wait takes it

    // A notification timer stays signalled after it fires, until it is set again.
    Timer notify(dispatcher);
    notify.set(Timeout::after(1s));
    clock.advance(1s);
    EXPECT_TRUE(notify.read_state());
    notify.set(Timeout::after(1s));
    EXPECT_FALSE(notify.read_state());
    EXPECT_EQ(notify.wait(Timeout::relative(0)), STATUS_TIMEOUT);
    clock.advance(1s);
    EXPECT_EQ(notify.wait(Timeout::relative(0)), STATUS_SUCCESS);
}

TEST(RealClockWait, TimeoutsUseTheHostClock) {
    RealClock clock;
    Dispatcher dispatcher(clock);
    Timer timer(dispatcher);
    timer.set(Timeout::after(1ms));
    EXPECT_EQ(timer.wait(Timeout::after(10s)), STATUS_SUCCESS);
    EXPECT_GT(clock.system_time(), kUnixEpochSystemTime);
    EXPECT_EQ(clock.tick_count(), static_cast<std::uint64_t>(clock.interrupt_time()) / clock.time_increment());
}

}  // namespace
}  // namespace tarnwick::platform

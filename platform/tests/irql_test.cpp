#include <gtest/gtest.h>

#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/irql.h"

namespace tarnwick::platform {
namespace {

class IrqlDeath : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (!checked_build()) GTEST_SKIP() << "IRQL faults abort only in checked builds";
    }
};

TEST(Irql, RaiseLowerAndGuard) {
    ASSERT_EQ(current_irql(), PASSIVE_LEVEL);
    const KIRQL old = raise_irql(DISPATCH_LEVEL);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    {
        IrqlGuard guard(DRIVER_LOCK_LEVEL);
        EXPECT_EQ(current_irql(), DRIVER_LOCK_LEVEL);
        IrqlGuard no_lowering(APC_LEVEL);  // a guard never lowers
        EXPECT_EQ(current_irql(), DRIVER_LOCK_LEVEL);
    }
    EXPECT_EQ(current_irql(), DISPATCH_LEVEL);
    lower_irql(old);
    EXPECT_EQ(current_irql(), PASSIVE_LEVEL);
}

TEST(Irql, EachThreadHasItsOwn) {
    IrqlGuard guard(DISPATCH_LEVEL);
    KIRQL seen = HIGH_LEVEL;
    std::thread([&] { seen = current_irql(); }).join();
    EXPECT_EQ(seen, PASSIVE_LEVEL);
}

TEST_F(IrqlDeath, WaitingAtDispatchAborts) {
    // The host clock ends the 1 us wait by itself: without the check the
    // statement returns and the test fails at once instead of hanging.
    EXPECT_DEATH(
        {
            RealClock clock;
            Dispatcher dispatcher(clock);
            Event event(dispatcher, EventType::Notification);
            raise_irql(DISPATCH_LEVEL);
            event.wait(Timeout::relative(10));
        },
        "wait on a dispatcher object at DISPATCH_LEVEL or above");
}

TEST_F(IrqlDeath, PollingAtDispatchIsAllowed) {
    VirtualClock clock;
    Dispatcher dispatcher(clock);
    Event event(dispatcher, EventType::Notification);
    IrqlGuard guard(DISPATCH_LEVEL);
    EXPECT_EQ(event.wait(Timeout::relative(0)), STATUS_TIMEOUT);
}

TEST_F(IrqlDeath, LoweringBelowTheEntryLevelAborts) {
    EXPECT_DEATH(
        {
            IrqlEntryScope dpc(DISPATCH_LEVEL);
            lower_irql(PASSIVE_LEVEL);
        },
        "lower below the level the routine was entered at");
}

TEST_F(IrqlDeath, RaisingToALowerLevelAborts) {
    EXPECT_DEATH(
        {
            raise_irql(DISPATCH_LEVEL);
            raise_irql(APC_LEVEL);
        },
        "raise to a level below the current IRQL");
}

TEST_F(IrqlDeath, ReturningAtAnotherLevelAborts) {
    EXPECT_DEATH(
        {
            IrqlEntryScope isr(FIRST_DEVICE_LEVEL);
            raise_irql(DRIVER_LOCK_LEVEL);
        },
        "returned at another IRQL");
}

}  // namespace
}  // namespace tarnwick::platform

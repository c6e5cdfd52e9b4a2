#include <chrono>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/kernel.h"
#include "platform/timer.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

TEST(Kernel, VirtualKernelRunsTimerDpcsWhenTimeIsAdvanced) {
    Kernel kernel{KernelOptions{.clock = std::make_shared<VirtualClock>(), .dpc_mode = DpcQueue::Mode::Manual}};
    ASSERT_NE(kernel.virtual_clock(), nullptr);
    int runs = 0;
    Dpc dpc(kernel.dpcs(), [&](Dpc&, void*, void*, void*) { ++runs; });
    Timer timer(kernel.dispatcher());
    timer.set(Timeout::after(10s), 0, &dpc);
    kernel.advance_and_run(to_units(9s));
    EXPECT_EQ(runs, 0);
    kernel.advance_and_run(to_units(1s));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(kernel.clock().tick_count(), static_cast<std::uint64_t>(to_units(10s)) / kDefaultTimeIncrement);
}

// The daemon's configuration: real clock, DPC thread, timer thread.
TEST(Kernel, RealKernelFiresTimersOnItsOwnThreads) {
    Kernel kernel;
    EXPECT_EQ(kernel.virtual_clock(), nullptr);
    Event done(kernel.dispatcher(), EventType::Notification);
    KIRQL dpc_irql = PASSIVE_LEVEL;
    Dpc dpc(kernel.dpcs(), [&](Dpc&, void*, void*, void*) {
        dpc_irql = current_irql();
        done.set();
    });
    Timer timer(kernel.dispatcher());
    timer.set(Timeout::after(1ms), 0, &dpc);
    ASSERT_EQ(done.wait(Timeout::after(30s)), STATUS_SUCCESS);
    kernel.dpcs().flush();
    EXPECT_EQ(dpc_irql, DISPATCH_LEVEL);
}

TEST(Kernel, TheRealClocksTickIsASetting) {
    EXPECT_EQ(Kernel{}.clock().time_increment(), 10'000u);  // 1 ms
    EXPECT_EQ(Kernel{KernelOptions{.clock_tick = 156'250}}.clock().time_increment(), 156'250u);
}

}  // namespace
}  // namespace tarnwick::platform

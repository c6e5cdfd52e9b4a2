#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/kernel.h"

namespace tarnwick::platform {
namespace {

class IrpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kernel.io().load_driver(
                      "Test", "", [](DriverObject&, std::string_view) { return STATUS_SUCCESS; }, driver),
                  STATUS_SUCCESS);
        ASSERT_EQ(kernel.io().create_device(*driver, "\\Device\\Test", FILE_DEVICE_UNKNOWN, 0, false, device),
                  STATUS_SUCCESS);
    }

    // A read request for device with a counting completion callback.
    std::shared_ptr<Irp> read_request(std::atomic<int>& completions) {
        auto irp = Irp::create(device->stack_size());
        irp->next_location().major_function = MajorFunction::Read;
        irp->next_location().read_write.length = 16;
        irp->set_completion_callback([&completions](Irp&) { ++completions; });
        return irp;
    }

    Kernel kernel{KernelOptions{.clock = std::make_shared<VirtualClock>(), .dpc_mode = DpcQueue::Mode::Manual}};
    DriverObject* driver = nullptr;
    DeviceObject* device = nullptr;
};

TEST_F(IrpTest, CompletedAtOnceByTheDispatchRoutine) {
    driver->dispatch(MajorFunction::Read) = [](DeviceObject&, Irp& irp) {
        EXPECT_EQ(irp.current_location().read_write.length, 16u);
        irp.complete(STATUS_SUCCESS, 16);
        return STATUS_SUCCESS;
    };
    std::atomic<int> completions{0};
    auto irp = read_request(completions);
    EXPECT_EQ(kernel.io().call_driver(*device, *irp), STATUS_SUCCESS);
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(irp->io_status.information, 16u);
    EXPECT_FALSE(irp->pending_returned());
}

TEST_F(IrpTest, PendingAndCompletedLaterFromAnotherThread) {
    std::shared_ptr<Irp> held;
    driver->dispatch(MajorFunction::Read) = [&](DeviceObject&, Irp& irp) {
        irp.mark_pending();
        held = irp.shared_from_this();
        return STATUS_PENDING;
    };
    std::atomic<int> completions{0};
    auto irp = read_request(completions);
    EXPECT_EQ(kernel.io().call_driver(*device, *irp), STATUS_PENDING);
    EXPECT_EQ(completions.load(), 0);
    EXPECT_TRUE(irp->pending_returned());
    std::thread([&] { held->complete(STATUS_END_OF_FILE, 0); }).join();
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(irp->io_status.status, STATUS_END_OF_FILE);
}

TEST_F(IrpTest, RequestForAnEmptyDispatchSlotIsRefused) {
    std::atomic<int> completions{0};
    auto irp = read_request(completions);
    irp->next_location().major_function = MajorFunction::LockControl;
    EXPECT_EQ(kernel.io().call_driver(*device, *irp), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(completions.load(), 1);
}

TEST_F(IrpTest, CancelRunsTheRoutineWhichCompletesWithCancelled) {
    driver->dispatch(MajorFunction::Read) = [](DeviceObject&, Irp& irp) {
        irp.mark_pending();
        irp.set_cancel_routine([](DeviceObject* dev, Irp& cancelled) {
            EXPECT_NE(dev, nullptr);
            cancelled.complete(STATUS_CANCELLED, 0);
        });
        return STATUS_PENDING;
    };
    std::atomic<int> completions{0};
    auto irp = read_request(completions);
    EXPECT_EQ(kernel.io().call_driver(*device, *irp), STATUS_PENDING);
    EXPECT_TRUE(irp->cancel());
    EXPECT_TRUE(irp->cancelled());
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(irp->io_status.status, STATUS_CANCELLED);
    EXPECT_FALSE(irp->cancel());  // the routine ran once; nothing left to call
    EXPECT_EQ(completions.load(), 1);
}

// The driver pattern: the completer clears the cancel routine and completes
// only when it got the routine back; otherwise the cancel owns the request.
TEST_F(IrpTest, CancelAndCompletionRaceCompletesExactlyOnce) {
    std::shared_ptr<Irp> held;
    driver->dispatch(MajorFunction::Read) = [&](DeviceObject&, Irp& irp) {
        irp.mark_pending();
        SpinLockGuard cancel_lock(cancel_spin_lock());
        if (irp.cancelled()) {
            irp.complete(STATUS_CANCELLED, 0);
        } else {
            irp.set_cancel_routine([](DeviceObject*, Irp& c) { c.complete(STATUS_CANCELLED, 0); });
            held = irp.shared_from_this();
        }
        return STATUS_PENDING;
    };
    constexpr int kRounds = 3000;
    // Two long-lived threads meet on each round: one cancels, one completes.
    std::atomic<int> round{0}, finished{0};
    std::shared_ptr<Irp> irp;
    bool cancel_ran = false;
    auto wait_round = [&](int r) {
        while (round.load() < r) std::this_thread::yield();
    };
    std::thread canceller([&] {
        for (int r = 1; r <= kRounds; ++r) {
            wait_round(r);
            cancel_ran = irp->cancel();
            ++finished;
        }
    });
    std::thread completer([&] {
        for (int r = 1; r <= kRounds; ++r) {
            wait_round(r);
            if (held->set_cancel_routine(nullptr)) held->complete(STATUS_SUCCESS, 16);
            ++finished;
        }
    });
    int cancelled_wins = 0, completer_wins = 0;
    for (int r = 1; r <= kRounds; ++r) {
        std::atomic<int> completions{0};
        irp = read_request(completions);
        held.reset();
        ASSERT_EQ(kernel.io().call_driver(*device, *irp), STATUS_PENDING);
        finished = 0;
        round = r;
        while (finished.load() < 2) std::this_thread::yield();
        ASSERT_EQ(completions.load(), 1) << "round " << r;
        ASSERT_EQ(cancel_ran, irp->io_status.status == STATUS_CANCELLED);
        (irp->io_status.status == STATUS_CANCELLED ? cancelled_wins : completer_wins)++;
        if (irp->io_status.status == STATUS_SUCCESS) {
            ASSERT_EQ(irp->io_status.information, 16u);
        }
    }
    canceller.join();
    completer.join();
    EXPECT_EQ(cancelled_wins + completer_wins, kRounds);
    RecordProperty("cancel_won", cancelled_wins);
}

TEST_F(IrpTest, FilterCompletionRoutinesRunUpwardsAndCanReclaimTheRequest) {
    DeviceObject* filter = nullptr;
    DriverObject* filter_driver = nullptr;
    ASSERT_EQ(kernel.io().load_driver(
                  "Filter", "", [](DriverObject&, std::string_view) { return STATUS_SUCCESS; }, filter_driver),
              STATUS_SUCCESS);
    ASSERT_EQ(kernel.io().create_device(*filter_driver, "", FILE_DEVICE_UNKNOWN, 0, false, filter), STATUS_SUCCESS);
    DeviceObject* lower = kernel.io().attach_device_to_stack(*filter, *device);
    ASSERT_EQ(lower, device);
    EXPECT_EQ(filter->stack_size(), 2);
    EXPECT_EQ(&kernel.io().top_of_stack(*device), filter);

    driver->dispatch(MajorFunction::Read) = [](DeviceObject&, Irp& irp) {
        irp.complete(STATUS_DEVICE_DATA_ERROR, 0);
        return STATUS_DEVICE_DATA_ERROR;
    };
    std::shared_ptr<Irp> reclaimed;
    DeviceObject* routine_device = nullptr;
    filter_driver->dispatch(MajorFunction::Read) = [&](DeviceObject& self, Irp& irp) {
        irp.copy_current_to_next();
        irp.set_completion_routine(
            [&](DeviceObject* dev, Irp& done, void*) {
                routine_device = dev;
                reclaimed = done.shared_from_this();
                return STATUS_MORE_PROCESSING_REQUIRED;
            },
            nullptr);
        return self.driver().io().call_driver(*self.lower_device(), irp);
    };
    std::atomic<int> completions{0};
    auto irp = Irp::create(filter->stack_size());
    irp->next_location().major_function = MajorFunction::Read;
    irp->set_completion_callback([&](Irp&) { ++completions; });
    EXPECT_EQ(kernel.io().call_driver(*filter, *irp), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(routine_device, filter);
    EXPECT_EQ(completions.load(), 0);  // held back by the filter
    ASSERT_EQ(reclaimed, irp);
    reclaimed->complete(STATUS_SUCCESS, 3);  // the filter finishes it its own way
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(irp->io_status.information, 3u);
}

TEST_F(IrpTest, CompletingTwiceAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!checked_build()) GTEST_SKIP();
    auto irp = Irp::create(1);
    irp->next_location().major_function = MajorFunction::Read;
    driver->dispatch(MajorFunction::Read) = [](DeviceObject&, Irp& r) {
        r.complete(STATUS_SUCCESS, 0);
        r.complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    };
    EXPECT_DEATH(kernel.io().call_driver(*device, *irp), "completed twice");
}

}  // namespace
}  // namespace tarnwick::platform

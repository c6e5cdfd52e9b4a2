#include <atomic>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/irql.h"
#include "platform/thread.h"

namespace tarnwick::platform {
namespace {

class ThreadTest : public ::testing::Test {
protected:
    VirtualClock clock;
    Dispatcher dispatcher{clock};
};

TEST_F(ThreadTest, RunsAtPassiveWithItsPriorityAndIsWaitable) {
    Event go(dispatcher, EventType::Notification);
    KIRQL irql = HIGH_LEVEL;
    std::unique_ptr<SystemThread> thread;
    ASSERT_EQ(SystemThread::create(
                  dispatcher, "kc-worker",
                  [&](std::stop_token) {
                      irql = current_irql();
                      go.wait();
                  },
                  thread, 20),
              STATUS_SUCCESS);
    EXPECT_EQ(thread->priority(), 20);
    EXPECT_EQ(thread->set_priority(24), 20);
    EXPECT_EQ(thread->priority(), 24);
    EXPECT_EQ(thread->set_priority(99), 24);
    EXPECT_EQ(thread->priority(), HIGH_PRIORITY);  // clamped
    EXPECT_FALSE(thread->realtime_applied());      // real-time scheduling is opt-in
    EXPECT_EQ(thread->wait(Timeout::relative(0)), STATUS_TIMEOUT);
    go.set();
    EXPECT_EQ(thread->wait(), STATUS_SUCCESS);
    EXPECT_TRUE(thread->terminated());
    EXPECT_EQ(thread->exit_status(), STATUS_SUCCESS);
    EXPECT_EQ(irql, PASSIVE_LEVEL);
}

TEST_F(ThreadTest, EndsWithTheStatusItTerminatesWith) {
    std::atomic<bool> unwound{false};
    struct Flag {
        std::atomic<bool>& f;
        ~Flag() { f = true; }
    };
    std::unique_ptr<SystemThread> thread;
    ASSERT_EQ(SystemThread::create(
                  dispatcher, "t",
                  [&](std::stop_token) {
                      Flag flag{unwound};
                      EXPECT_NE(current_system_thread(), nullptr);
                      terminate_system_thread(STATUS_DEVICE_NOT_READY);
                  },
                  thread),
              STATUS_SUCCESS);
    thread->join();
    EXPECT_EQ(thread->exit_status(), STATUS_DEVICE_NOT_READY);
    EXPECT_TRUE(unwound.load());
}

TEST_F(ThreadTest, DestructionAsksTheBodyToStop) {
    std::atomic<bool> saw_stop{false};
    {
        std::unique_ptr<SystemThread> thread;
        ASSERT_EQ(SystemThread::create(
                      dispatcher, "loop",
                      [&](std::stop_token stop) {
                          while (!stop.stop_requested()) std::this_thread::yield();
                          saw_stop = true;
                      },
                      thread),
                  STATUS_SUCCESS);
    }
    EXPECT_TRUE(saw_stop.load());
}

TEST_F(ThreadTest, RefusesBadArguments) {
    std::unique_ptr<SystemThread> thread;
    EXPECT_EQ(SystemThread::create(dispatcher, "x", {}, thread), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SystemThread::create(
                  dispatcher, "x", [](std::stop_token) {}, thread, 32),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SystemThread::create(
                  dispatcher, "x", [](std::stop_token) {}, thread, -1),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(thread, nullptr);
}

TEST_F(ThreadTest, AThrowingBodyEndsUnsuccessfully) {
    std::unique_ptr<SystemThread> thread;
    ASSERT_EQ(SystemThread::create(
                  dispatcher, "boom", [](std::stop_token) { throw std::runtime_error("boom"); }, thread),
              STATUS_SUCCESS);
    thread->join();
    EXPECT_EQ(thread->exit_status(), STATUS_UNSUCCESSFUL);
}

}  // namespace
}  // namespace tarnwick::platform

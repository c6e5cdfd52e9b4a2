// Event handler objects on the built-in chassis' level-2 interrupter: the
// order and counts of the records, rearming, time-outs, the ends of the
// handler's thread and closing.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "library/include/tarnwick.h"
#include "library/tests/rig.h"

namespace tarnwick::library::testing {
namespace {

struct Call {
    bool abnormal;
    uint16_t event;
    uint32_t count;
    uint32_t information;
    uint32_t timestamp_low;
};

// What a handler's function saw; the test decides what it answers and can
// hold it inside its first call.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    bool answer = true;
    bool hold_first = false;
    bool released = false;
    tarnwick_event_handler* close_from_inside = nullptr;

    static bool function(bool abnormal, uint16_t event, uint32_t count, uint32_t information, uint32_t low,
                         uint32_t /*high*/, uintptr_t user) {
        auto* s = reinterpret_cast<Seen*>(user);
        std::unique_lock lock(s->mutex);
        s->calls.push_back({abnormal, event, count, information, low});
        s->changed.notify_all();
        if (s->hold_first && s->calls.size() == 1) s->changed.wait(lock, [&] { return s->released; });
        if (s->close_from_inside) {
            tarnwick_event_handler* h = s->close_from_inside;
            s->close_from_inside = nullptr;
            lock.unlock();
            Close_Interrupts_and_Event_Handler(h);
            return true;
        }
        return s->answer;
    }
    void wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; }))
            << "only " << calls.size() << " calls";
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

std::size_t threads_of_this_process() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class EventHandlers : public DaemonRig {
protected:
    tarnwick_event_handler* open(const std::string& options, Seen& seen) {
        return Open_Interrupts_And_Events_Handler(nt("H", options).c_str(), &Seen::function,
                                                  reinterpret_cast<uintptr_t>(&seen));
    }
    // One interrupt on level 2 once the handler's read waits for it; the
    // interrupter's answer (acknowledged, or not within its wait).  The
    // acknowledge comes inside the interrupt routine, before the read is
    // completed; an acknowledged one is waited for until its read was, so
    // that the next interrupt finds a read of its own.
    std::string interrupt(unsigned vector) {
        wait_for_pending_reads(1);
        const std::uint64_t before = delivered_reads();
        char command[40];
        std::snprintf(command, sizeof command, "irq 2 0x%X", vector);
        const std::string answer = chassis(command);
        if (answer.find("acknowledged") != std::string::npos) wait_for_delivered_reads(before);
        return answer;
    }
};

TEST_F(EventHandlers, RecordsArriveInOrderAndNoneIsLostWhileTheFunctionRuns) {
    Seen seen;
    seen.hold_first = true;
    auto* h = open("I(2)L(0)H(255)T(100000000)", seen);
    ASSERT_NE(h, nullptr) << std::strerror(errno);
    EXPECT_NE(interrupt(0x21).find("acknowledged"), std::string::npos);
    seen.wait_for(1);
    // The function still runs: the next two occurrences wait for it.
    EXPECT_NE(interrupt(0x22).find("acknowledged"), std::string::npos);
    EXPECT_NE(interrupt(0x23).find("acknowledged"), std::string::npos);
    seen.release();
    seen.wait_for(3);
    Close_Interrupts_and_Event_Handler(h);
    ASSERT_EQ(seen.calls.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(seen.calls[i].abnormal);
        EXPECT_EQ(seen.calls[i].event, 2);
        EXPECT_EQ(seen.calls[i].count, i + 1);
        EXPECT_EQ(seen.calls[i].information, 0x21 + i);
    }
    EXPECT_LE(seen.calls[0].timestamp_low, seen.calls[1].timestamp_low);
}

// With R (or r) in the name the source stays off after each occurrence
// until the library's rearm, which follows every call that returns true.
TEST_F(EventHandlers, ARearmFollowsEveryCallThatReturnsTrue) {
    for (const char* letter : {"R", "r"}) {
        SCOPED_TRACE(letter);
        Seen seen;
        auto* h = open(std::string("I(2)L(0)H(255)T(100000000)") + letter, seen);
        ASSERT_NE(h, nullptr) << std::strerror(errno);
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_NE(interrupt(0x40 + i).find("acknowledged"), std::string::npos) << "not rearmed";
            seen.wait_for(i + 1);
        }
        Close_Interrupts_and_Event_Handler(h);
        for (const Call& c : seen.calls) EXPECT_FALSE(c.abnormal) << "a rearm failed";
    }
}

TEST_F(EventHandlers, ATimeOutIsAnAbnormalCallAndFalseEndsTheThread) {
    Seen seen;
    seen.answer = false;
    const std::size_t threads = threads_of_this_process();
    auto* h = open("I(2)T(100000)", seen);  // 10 ms
    ASSERT_NE(h, nullptr);
    seen.wait_for(1);
    wait_for_pending_reads(0);
    Close_Interrupts_and_Event_Handler(h);  // the thread has ended: at once
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_TRUE(seen.calls[0].abnormal);
    EXPECT_EQ(seen.calls[0].event, 2);
    EXPECT_EQ(seen.calls[0].count, 0u);
    EXPECT_EQ(threads_of_this_process(), threads);
    wait_for_open_event_files(0);
}

TEST_F(EventHandlers, ClosingDuringAPendingReadLeavesNoThreadReadOrFile) {
    Seen seen;
    const std::size_t threads = threads_of_this_process();
    auto* h = open("I(2)L(0)H(255)T(100000000)", seen);
    ASSERT_NE(h, nullptr);
    wait_for_pending_reads(1);
    Close_Interrupts_and_Event_Handler(h);
    EXPECT_EQ(threads_of_this_process(), threads);
    EXPECT_EQ(seen.count(), 0u);
    wait_for_pending_reads(0);
    wait_for_open_event_files(0);
    Close_Interrupts_and_Event_Handler(nullptr);
}

TEST_F(EventHandlers, AHandlerClosedFromItsOwnFunctionIsReleasedByItsThread) {
    Seen seen;
    auto* h = open("I(2)L(0)H(255)T(100000000)", seen);
    ASSERT_NE(h, nullptr);
    {
        std::lock_guard lock(seen.mutex);
        seen.close_from_inside = h;
    }
    EXPECT_NE(interrupt(0x51).find("acknowledged"), std::string::npos);
    seen.wait_for(1);
    wait_for_open_event_files(0);
    EXPECT_EQ(seen.count(), 1u);
}

// The daemon goes away: the read fails, the function hears of it once, and
// the thread ends instead of reading a dead file again and again.
TEST_F(EventHandlers, AFileThatDiesEndsTheHandlerAfterOneAbnormalCall) {
    Seen seen;
    auto* h = open("I(2)L(0)H(255)T(100000000)", seen);
    ASSERT_NE(h, nullptr);
    wait_for_pending_reads(1);
    host_->stop();
    seen.wait_for(1);
    Close_Interrupts_and_Event_Handler(h);
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_TRUE(seen.calls[0].abnormal);
    EXPECT_EQ(seen.calls[0].event, 0xFFFF);
    EXPECT_NE(seen.calls[0].information, 0u) << "the read's errno value";
}

TEST_F(EventHandlers, OpensThatCannotWorkGiveNull) {
    Seen seen;
    EXPECT_EQ(Open_Interrupts_And_Events_Handler(nullptr, &Seen::function, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Open_Interrupts_And_Events_Handler(nt("H", "I(2)").c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(open("I(18)", seen), nullptr) << "refused by the driver";
    EXPECT_EQ(errno, EACCES);
}

}  // namespace
}  // namespace tarnwick::library::testing

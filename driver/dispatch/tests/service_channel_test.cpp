// The service channel through the main device: waits, hand-outs, replies,
// cancels, the 10-second limits on the virtual clock and the caller check.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "driver/transfer/tests/test_system.h"

namespace tarnwick::dispatch {
namespace {

using namespace platform;
using transfer::testing::TestSystem;
using transfer::testing::User;

// Plays both ends of the service channel: the service sends a wait request that stays pending, and
// driver-side code takes it, fills in a command and completes it, in some cases blocking until the
// service replies. The replies must echo the cookie and sequence number found at offsets 0 and 4
// of the completed request. Two figures are compared throughout, the number of live queued entries
// and the semaphore count in available(); a cancel, a hand-out or a shutdown has to move both
// together. The time limits run on the virtual clock, so no test sleeps.
const User kService{0, 0, 40, 41};
// A nonzero uid, which makes this caller a stranger to the channel whatever it sends.
const User kStranger{1000, 1000, 50, 51};

// Reads 32 bits with the lowest byte first, at any alignment; bytes 34 12 00 00 give 0x1234. The
// buffer must hold at least four bytes from the given offset.
std::uint32_t word(const std::vector<std::byte>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}
void put(std::vector<std::byte>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::byte>(v >> (8 * i));
}

// Spins (no sleeping) until done() holds or a generous bound runs out.
template <class F>
bool eventually(F done) {
    // The bound turns a hang into a failed assertion.
    for (int i = 0; i < 20'000'000; ++i) {
        if (done()) return true;
        std::this_thread::yield();
    }
    // One last look, in case the condition became true after the loop's final check.
    return done();
}

class Service : public ::testing::Test {
protected:
    Service() { EXPECT_EQ(sys.open_main("", device, kService), STATUS_SUCCESS); }
    ~Service() override {
        if (device) sys.close(device);
    }
    TestSystem::Sent wait(User who = kService, std::uint32_t length = kServiceRequestSize) {
        return sys.device_control(device, kIoctlServiceRequest, {}, length, who);
    }
    TestSystem::Sent reply(const std::vector<std::byte>& bytes, User who = kService) {
        return sys.device_control(device, kIoctlServiceRequest, bytes, 0, who);
    }
    VirtualClock& clock() { return *sys.kernel.virtual_clock(); }
    std::uint64_t blocks() { return sys.kernel.dispatcher().blocks(); }
    // Moves the virtual clock; true once the waiter has looked at the time
    // again and waits on, or is done.
    bool advance_seen(std::int64_t units, const std::atomic<bool>& done) {
        const std::uint64_t seen = blocks();
        clock().advance(units);
        return eventually([&] { return done.load() || blocks() > seen; });
    }

    // Declared before device, so the file object reference is dropped before the system is
    // destroyed.
    TestSystem sys;
    std::shared_ptr<FileObject> device;
};

// Follows one request from pending, through the hand-out, to completion.
TEST_F(Service, WaitAndHandOut) {
    auto w = wait();
    ASSERT_EQ(w.returned, STATUS_PENDING);
    EXPECT_FALSE(w.irp->completed());
    EXPECT_EQ(sys.dispatch.service().queued(), 1u);
    // A relative timeout of 0 polls: the hand-out is taken at once or not at all.
    std::optional<ServiceChannel::Handout> h = sys.dispatch.service().take(Timeout::relative(0));
    ASSERT_TRUE(h);
    // The command word goes in before send, because send completes the request and hands the
    // buffer back to the service.
    put(w.irp->storage, 8, 99);
    h->send();
    ASSERT_TRUE(w.irp->completed());
    EXPECT_EQ(w.irp->io_status.status, STATUS_SUCCESS);
    EXPECT_EQ(w.irp->io_status.information, kServiceRequestSize);
    EXPECT_EQ(word(w.irp->storage, 0), h->cookie());
    EXPECT_EQ(word(w.irp->storage, 4), h->sequence());
    EXPECT_EQ(word(w.irp->storage, 8), 99u);
    // Nothing left: a poll finds no request.
    EXPECT_FALSE(sys.dispatch.service().take(Timeout::relative(0)));
    EXPECT_EQ(sys.dispatch.service().available(), 0);
}

TEST_F(Service, RefusedRequests) {
    // Only the service's uid is answered.
    EXPECT_EQ(wait(kStranger).irp->io_status.status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(sys.device_control(device, kIoctlStatusStrings, {}, 100, kStranger).irp->io_status.status,
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(reply(std::vector<std::byte>(8), kStranger).irp->io_status.status, STATUS_ACCESS_DENIED);
    // Wrong lengths.
    for (std::uint32_t length : {1u, 1047u, 1049u, 4096u})
        EXPECT_EQ(wait(kService, length).irp->io_status.status, STATUS_INVALID_PARAMETER) << length;
    EXPECT_EQ(reply(std::vector<std::byte>(4)).irp->io_status.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(reply(std::vector<std::byte>(7)).irp->io_status.status, STATUS_INVALID_PARAMETER);
    // A reply nobody waits for.
    EXPECT_EQ(reply(std::vector<std::byte>(1044)).irp->io_status.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sys.device_control(device, 0x80002010u, {}, 0, kService).irp->io_status.status, STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(sys.dispatch.service().listened());
}

// A second thread takes the request and blocks for the answer while this thread acts as the
// service.
TEST_F(Service, ReplyReachesTheWaitingCaller) {
    auto w = wait();
    ASSERT_EQ(w.returned, STATUS_PENDING);
    auto waiter = std::async(std::launch::async, [&] {
        std::optional<ServiceChannel::Handout> h = sys.dispatch.service().take(Timeout::relative(0));
        std::vector<std::byte> answer;
        if (!h) return std::make_pair(STATUS_UNSUCCESSFUL, answer);
        put(w.irp->storage, 8, kServiceOpen);
        const NTSTATUS st = h->send_and_wait(answer);
        return std::make_pair(st, answer);
    });
    // The cookie and sequence number may be read from the buffer only once the request is
    // complete; before that the other thread may still be writing to it.
    ASSERT_TRUE(eventually([&] { return w.irp->completed(); }));
    std::vector<std::byte> answer(1044);
    put(answer, 0, word(w.irp->storage, 0));
    put(answer, 4, word(w.irp->storage, 4));
    put(answer, 8, 0x1234);
    // Wrong cookie, wrong sequence number: refused, the caller keeps waiting.
    std::vector<std::byte> bad = answer;
    // Flipping one bit is enough to make the cookie wrong while the sequence number stays right;
    // the next attempt does the reverse.
    put(bad, 0, word(answer, 0) ^ 1);
    EXPECT_EQ(reply(bad).irp->io_status.status, STATUS_INVALID_PARAMETER);
    bad = answer;
    put(bad, 4, word(answer, 4) + 1);
    EXPECT_EQ(reply(bad).irp->io_status.status, STATUS_INVALID_PARAMETER);
    // The right one (the waiter may not have started its wait yet: retry
    // until it has).
    ASSERT_TRUE(eventually([&] { return reply(answer).irp->io_status.status == STATUS_SUCCESS; }));
    const auto [status, got] = waiter.get();
    EXPECT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(got.size(), 1044u);
    // The caller gets the reply as sent, header included, so the payload word is still at offset
    // 8.
    EXPECT_EQ(word(got, 8), 0x1234u);
    // A second reply to the same request finds nobody.
    EXPECT_EQ(reply(answer).irp->io_status.status, STATUS_INVALID_PARAMETER);
}

TEST_F(Service, ReplyWaitEndsAfterTenSeconds) {
    auto w = wait();
    std::atomic<bool> done{false};
    const std::uint64_t before = blocks();
    auto waiter = std::async(std::launch::async, [&] {
        std::optional<ServiceChannel::Handout> h = sys.dispatch.service().take(Timeout::relative(0));
        std::vector<std::byte> answer;
        const NTSTATUS st = h ? h->send_and_wait(answer) : STATUS_UNSUCCESSFUL;
        done = true;
        return st;
    });
    // The hand-out reached the caller and the waiter waits for the reply.
    ASSERT_TRUE(eventually([&] { return w.irp->completed(); }));
    EXPECT_TRUE(eventually([&] { return done.load() || blocks() > before; }));
    const std::int64_t start = clock().interrupt_time();
    EXPECT_TRUE(advance_seen(kServiceWaitUnits - 1, done));
    EXPECT_FALSE(done.load());
    clock().advance(1);
    EXPECT_EQ(waiter.get(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(clock().interrupt_time() - start, kServiceWaitUnits);
}

TEST_F(Service, HandOutGivesUpAfterTenSeconds) {
    auto w = wait();
    w.irp->cancel();  // the service has listened, but nothing is queued now
    ASSERT_TRUE(sys.dispatch.service().listened());
    const std::int64_t start = clock().interrupt_time();
    std::atomic<bool> done{false};
    const std::uint64_t before = blocks();
    auto taker = std::async(std::launch::async, [&] {
        const bool got = sys.dispatch.service().take(Timeout::relative(kServiceWaitUnits)).has_value();
        done = true;
        return got;
    });
    EXPECT_TRUE(eventually([&] { return done.load() || blocks() > before; }));
    EXPECT_TRUE(advance_seen(kServiceWaitUnits - 1, done));
    EXPECT_FALSE(done.load());
    clock().advance(1);
    EXPECT_FALSE(taker.get());
    EXPECT_EQ(clock().interrupt_time() - start, kServiceWaitUnits);
}

// A cancelled entry must give back its semaphore count. Otherwise a later take would pass the
// semaphore and find nothing behind it.
TEST_F(Service, CancelsKeepTheCountTrue) {
    std::vector<TestSystem::Sent> waits;
    for (int i = 0; i < 5; ++i) waits.push_back(wait());
    EXPECT_EQ(sys.dispatch.service().available(), 5);
    // Cancels the first, middle and last of five entries, so removal is tried at both ends and
    // inside the queue; 5 - 3 leaves 2.
    waits[0].irp->cancel();
    waits[2].irp->cancel();
    waits[4].irp->cancel();
    for (int i : {0, 2, 4}) EXPECT_EQ(waits[i].irp->io_status.status, STATUS_CANCELLED);
    EXPECT_EQ(sys.dispatch.service().available(), 2);
    EXPECT_EQ(sys.dispatch.service().queued(), 2u);
    // The hand-outs get the live entries in order, then nothing.
    auto first = sys.dispatch.service().take(Timeout::relative(0));
    ASSERT_TRUE(first);
    // The survivors are entries 1 and 3, and they are handed out in the order they arrived.
    EXPECT_EQ(first->sequence(), word(waits[1].irp->storage, 4));
    first->send();
    auto second = sys.dispatch.service().take(Timeout::relative(0));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequence(), word(waits[3].irp->storage, 4));
    second->send();
    EXPECT_FALSE(sys.dispatch.service().take(Timeout::relative(0)));

    // Far more waits and cancels than the semaphore's limit.
    for (int i = 0; i < 2500; ++i) {
        // If a cancel left its count behind, the semaphore would fill up during these rounds and a
        // later wait would no longer return pending.
        auto again = wait();
        ASSERT_EQ(again.returned, STATUS_PENDING);
        again.irp->cancel();
    }
    EXPECT_EQ(sys.dispatch.service().available(), 0);
    auto last = wait();
    ASSERT_EQ(last.returned, STATUS_PENDING);
    EXPECT_EQ(sys.dispatch.service().available(), 1);
    // A wake uses up one waiting request and completes it with the wake command in the word at
    // offset 8.
    EXPECT_TRUE(sys.dispatch.service().wake());
    EXPECT_EQ(word(last.irp->storage, 8), static_cast<std::uint32_t>(kServiceWake));
}

TEST_F(Service, CountStaysTrueUnderConcurrentWaitsCancelsAndHandOuts) {
    constexpr int kWaits = 3000;
    std::atomic<bool> stop{false};
    std::atomic<int> handed{0};
    std::thread taker([&] {
        while (!stop.load()) {
            if (auto h = sys.dispatch.service().take(Timeout::relative(0))) {
                ++handed;
                h->send();
            }
        }
    });
    std::vector<TestSystem::Sent> waits;  // the canceller's until it is joined
    std::thread canceller([&] {
        for (int i = 0; i < kWaits; ++i) {
            waits.push_back(wait());
            if (i % 2 == 0) waits.back().irp->cancel();
        }
    });
    canceller.join();
    // The taker hands out at least one entry before it stops (half of the
    // waits stay uncancelled, so there is one to take), however the threads
    // were scheduled.
    while (handed.load() == 0) std::this_thread::yield();
    stop = true;
    taker.join();
    // However the threads were scheduled, every wait ended in one of the
    // states the channel allows, and the count equals the live entries.
    const std::size_t queued = sys.dispatch.service().queued();
    EXPECT_EQ(sys.dispatch.service().available(), static_cast<std::int32_t>(queued));
    std::size_t pending = 0;
    int sent = 0;
    for (int i = 0; i < kWaits; ++i) {
        const Irp& irp = *waits[i].irp;
        if (!irp.completed()) {
            ++pending;
            EXPECT_EQ(i % 2, 1) << "wait " << i << " was cancelled but is still queued";
            continue;
        }
        const NTSTATUS st = irp.io_status.status;
        if (st == STATUS_SUCCESS)
            ++sent;
        else if (st == STATUS_CANCELLED)
            EXPECT_EQ(i % 2, 0) << "wait " << i << " was never cancelled";
        else
            EXPECT_EQ(st, STATUS_INSUFFICIENT_RESOURCES) << "wait " << i << ": only a full queue refuses";
    }
    EXPECT_EQ(pending, queued);
    EXPECT_EQ(sent, handed.load()) << "each hand-out completed its own wait";
    // Every entry still queued is handed out once, then nothing.
    for (std::size_t i = 0; i < queued; ++i) EXPECT_TRUE(sys.dispatch.service().wake());
    EXPECT_FALSE(sys.dispatch.service().wake());
    EXPECT_EQ(sys.dispatch.service().available(), 0);
    for (const auto& w : waits) EXPECT_TRUE(w.irp->completed());
}

// Fills the queue to the semaphore's limit to show that the next wait is refused instead of being
// queued without a count.
TEST_F(Service, QueueStopsAtTheSemaphoreLimit) {
    std::vector<TestSystem::Sent> waits;
    for (int i = 0; i < kServiceQueueLimit; ++i) {
        waits.push_back(wait());
        ASSERT_EQ(waits.back().returned, STATUS_PENDING);
    }
    EXPECT_EQ(sys.dispatch.service().available(), kServiceQueueLimit);
    auto refused = wait();
    // The refusal is immediate, and the returned status and the one in the request agree.
    EXPECT_EQ(refused.returned, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(refused.irp->io_status.status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(sys.dispatch.service().available(), kServiceQueueLimit);
    // Room again after one is handed out.
    ASSERT_TRUE(sys.dispatch.service().wake());
    EXPECT_EQ(wait().returned, STATUS_PENDING);
    EXPECT_EQ(sys.dispatch.service().available(), kServiceQueueLimit);
}

// Follows a report from the ring to the service: the wake-up completes the waiting request, and
// the service then fetches the text.
TEST_F(Service, StatusStringsAndTheRingWakeUp) {
    auto w = wait();
    TW_REPORT(sys.driver.reporter(), driver::kReportToRing, "Seen by the service");
    // The ring's wake-up runs as a DPC and hands the service command 6.
    sys.kernel.advance_and_run(0);
    ASSERT_TRUE(w.irp->completed());
    EXPECT_EQ(word(w.irp->storage, 8), static_cast<std::uint32_t>(kServiceWake));
    auto strings = sys.device_control(device, kIoctlStatusStrings, {}, 1600, kService);
    ASSERT_EQ(strings.irp->io_status.status, STATUS_SUCCESS);
    ASSERT_GT(strings.irp->io_status.information, 8u);
    std::u16string text;
    // The text starts after an 8-byte header, in 16-bit units with the low byte first. Testing i +
    // 1 keeps an odd last byte from being paired with one beyond the reported length.
    for (std::size_t i = 8; i + 1 < strings.irp->io_status.information; i += 2)
        text += static_cast<char16_t>(std::to_integer<unsigned>(strings.irp->storage[i]) |
                                      (std::to_integer<unsigned>(strings.irp->storage[i + 1]) << 8));
    // Searches for the text instead of comparing the whole answer, since the ring may hold other
    // reports too.
    EXPECT_NE(text.find(u"Seen by the service"), std::u16string::npos);
}

// Shutdown must complete requests that are still queued, or the service would wait on a driver
// that has stopped. The fixture closes its device file afterwards, so that close runs after the
// shutdown.
TEST_F(Service, ShutdownCompletesWaitingRequests) {
    auto a = wait();
    auto b = wait();
    sys.driver.shutdown();
    EXPECT_TRUE(a.irp->completed());
    EXPECT_TRUE(b.irp->completed());
    EXPECT_EQ(a.irp->io_status.status, STATUS_CANCELLED);
    EXPECT_EQ(sys.dispatch.service().available(), 0);
    EXPECT_FALSE(sys.dispatch.service().listened());
}

}  // namespace
}  // namespace tarnwick::dispatch

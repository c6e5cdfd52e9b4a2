// Bus ownership, locks, hogs, arbitration order and atomicity of cycles
// run by masters on several threads.
#include <atomic>
#include <thread>

#include "fixture.h"

namespace tarnwick::sim::vme::testing {
namespace {

class Arbitration : public Chassis {
protected:
    std::unique_ptr<MemoryBoard> mem = board(Space::A32, 0xA000, 0x1000);
    Master cpu{bus, "cpu"};
    RemoteMaster remote{bus, "remote"};

    // The clock moves only when a test advances it. Advancing before the other thread has queued
    // its request would let a hog or a timeout pass unseen, so tests wait here first.
    void wait_for_requests(int n) {
        while (bus.waiting_requests() < n) std::this_thread::yield();
    }
};

TEST_F(Arbitration, ReadModifyWriteIsAtomicAgainstAConcurrentRemoteMaster) {
    constexpr int kRounds = 3000;
    const auto increment = [](uint64_t v) { return std::optional<uint64_t>(v + 1); };
    remote.start([&](RemoteMaster& r) {
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_TRUE(r.read_modify_write(am::kA32NonPrivData, 0xA100, 4, increment).ok());
            ASSERT_TRUE(r.write_value(am::kA32NonPrivData, 0xA104, 4, i).ok());  // traffic in between
        }
    });
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(cpu.read_modify_write(am::kA32SuperData, 0xA100, 4, increment).ok());
    remote.join();
    EXPECT_EQ(mem->peek(0x100, 4), 2u * kRounds);
}

TEST_F(Arbitration, EverySingleCycleIsAtomicAcrossThreads) {
    constexpr int kRounds = 4000;
    std::atomic<int> torn{0};
    RemoteMaster writer2(bus, "writer 2"), reader2(bus, "reader 2");
    const auto write_all = [](uint8_t v) {
        return [v](RemoteMaster& r) {
            std::vector<std::byte> beat(8, std::byte{v});
            for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(r.write(am::kA32NonPrivMblt, 0xA200, beat).ok());
        };
    };
    const auto check = [&](Master& r) {
        std::vector<std::byte> beat(8);
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_TRUE(r.read(am::kA32NonPrivMblt, 0xA200, beat).ok());
            if (std::any_of(beat.begin(), beat.end(), [&](std::byte b) { return b != beat[0]; })) ++torn;
        }
    };
    remote.start(write_all(0x00));
    writer2.start(write_all(0xFF));
    reader2.start([&](RemoteMaster& r) { check(r); });
    check(cpu);  // the test thread reads too
    remote.join();
    writer2.join();
    reader2.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(Arbitration, AHoggedBusHoldsBackOtherMastersUntilTheHogEnds) {
    ASSERT_TRUE(remote.hog(100us));
    EXPECT_EQ(bus.bus_owner(), remote.id());
    ASSERT_TRUE(remote.write_value(am::kA32NonPrivData, 0xA000, 4, 7).ok());  // the hog itself runs cycles

    Result r;
    std::thread t([&] { r = cpu.read_value(am::kA32NonPrivData, 0xA000, 4); });
    wait_for_requests(1);
    clock.advance(250us);  // passes the hog's end on the way
    t.join();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, 7u);
    EXPECT_EQ(r.waited, 100us);
    EXPECT_EQ(bus.bus_owner(), std::nullopt);
}

TEST_F(Arbitration, ALockingMasterTimesOutAgainstAHogAndGetsTheBusAfterItsRelease) {
    ASSERT_TRUE(remote.hog_until_stopped());
    bool locked = true;
    std::thread t([&] { locked = cpu.lock(50us); });
    wait_for_requests(1);
    clock.advance(1ms);
    t.join();
    EXPECT_FALSE(locked);
    EXPECT_EQ(bus.waiting_requests(), 0);
    EXPECT_EQ(bus.bus_owner(), remote.id());

    cpu.set_wait_limit(20us);
    Result r;
    std::thread t2([&] { r = cpu.read_value(am::kA32NonPrivData, 0xA000, 4); });
    wait_for_requests(1);
    clock.advance(1ms);
    t2.join();
    EXPECT_EQ(r.status, Status::NoBus);
    EXPECT_EQ(r.waited, 20us);

    std::thread t3([&] { locked = cpu.lock(); });
    wait_for_requests(1);
    remote.stop_hog();
    t3.join();
    EXPECT_TRUE(locked);
    EXPECT_TRUE(cpu.owns());
    bool hogged = true;
    remote.start([&](RemoteMaster& r) { hogged = r.hog(10us, 5us); });  // now the remote waits and gives up
    wait_for_requests(1);
    clock.advance(5us);
    remote.join();
    EXPECT_FALSE(hogged);
    cpu.unlock();
    EXPECT_EQ(bus.bus_owner(), std::nullopt);
}

TEST_F(Arbitration, ALockRequestedWithoutWaitingIsGrantedWhenTheHogEnds) {
    ASSERT_TRUE(remote.hog(10us));
    int grants = 0;
    Subscription s = cpu.on_granted([&] { ++grants; });
    // False means not granted yet: the request stays queued without blocking this thread, and
    // on_granted reports the grant later.
    EXPECT_FALSE(cpu.request_lock());
    EXPECT_FALSE(cpu.owns());
    // Stops 1us short of the hog's end, so the next step shows the grant comes exactly at 10us.
    clock.advance(9us);
    EXPECT_EQ(grants, 0);
    clock.advance(1us);
    EXPECT_EQ(grants, 1);
    EXPECT_TRUE(cpu.owns());
    EXPECT_EQ(cpu.lock_depth(), 1);
    // Locking a bus already owned only raises the depth. It is no new grant, so grants stays at 1
    // and two unlocks are needed to let go.
    ASSERT_TRUE(cpu.lock());  // nests
    EXPECT_EQ(cpu.lock_depth(), 2);
    cpu.unlock();
    EXPECT_TRUE(cpu.owns());
    cpu.unlock();
    EXPECT_FALSE(cpu.owns());
    EXPECT_EQ(grants, 1);

    ASSERT_TRUE(remote.hog_until_stopped());
    EXPECT_FALSE(cpu.request_lock());
    // Once withdrawn, the request must not be granted when the hog stops.
    cpu.cancel_request();
    remote.stop_hog();
    EXPECT_FALSE(cpu.owns());
    EXPECT_EQ(grants, 1);

    // A cycle run while the lock request waits joins that request: one
    // grant, the cycle runs, and the lock is held afterwards.
    ASSERT_TRUE(remote.hog(30us));
    EXPECT_FALSE(cpu.request_lock());
    Result r;
    std::thread t([&] { r = cpu.read_value(am::kA32NonPrivData, 0xA000, 4); });
    while (bus.blocked_masters() == 0) std::this_thread::yield();
    // Still one request although both the lock and the blocked read wait on it. This is why the
    // loop above watches blocked_masters(): the request count would not change.
    EXPECT_EQ(bus.waiting_requests(), 1);
    clock.advance(30us);
    t.join();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(bus.waiting_requests(), 0);
    EXPECT_EQ(cpu.lock_depth(), 1);
    EXPECT_EQ(grants, 2);
    cpu.unlock();
    EXPECT_EQ(bus.bus_owner(), std::nullopt);
}

TEST_F(Arbitration, TheArbiterGrantsByPriorityOrRoundRobin) {
    struct Case {
        vme::Arbitration mode;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {vme::Arbitration::Priority, {"b3", "c2", "e2", "a1", "d0"}},
        {vme::Arbitration::RoundRobin, {"c2", "a1", "d0", "b3", "e2"}},  // a level just served waits its turn
    };
    for (const Case& c : cases) {
        bus.set_arbitration(c.mode);
        ASSERT_TRUE(remote.hog_until_stopped());  // remote requests on level 3
        Master a(bus, "a1"), b(bus, "b3"), e(bus, "e2"), cc(bus, "c2"), d(bus, "d0");
        a.set_request_level(1);
        b.set_request_level(3);
        cc.set_request_level(2);
        e.set_request_level(2);  // asks before c2 but sits further down the grant chain
        e.set_slot(6);
        cc.set_slot(3);
        d.set_request_level(0);
        std::vector<std::string> order;
        std::vector<Subscription> subs;
        for (Master* m : {&a, &b, &e, &cc, &d}) {
            subs.push_back(m->on_granted([&order, m] {
                order.push_back(m->bus().master_name(m->id()));
                m->unlock();  // a listener may use the bus: the next grant follows
            }));
            EXPECT_FALSE(m->request_lock());
        }
        remote.stop_hog();
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(bus.bus_owner(), std::nullopt);
    }
}

TEST_F(Arbitration, ReleaseWhenDoneAndReleaseOnRequest) {
    // With OnRequest the bus stays with the master after its cycle, until another master asks for
    // it.
    cpu.set_release(BusRelease::OnRequest);
    ASSERT_TRUE(cpu.write_value(am::kA32NonPrivData, 0xA000, 4, 1).ok());
    EXPECT_EQ(bus.bus_owner(), cpu.id());  // parked on the bus
    ASSERT_TRUE(cpu.write_value(am::kA32NonPrivData, 0xA004, 4, 2).ok());
    EXPECT_EQ(bus.bus_owner(), cpu.id());

    // Another master's request takes it from the parked owner at once.
    const Result r = remote.read_value(am::kA32NonPrivData, 0xA000, 4);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.waited, 0ns);
    EXPECT_EQ(bus.bus_owner(), std::nullopt);  // the remote releases when done

    ASSERT_TRUE(cpu.read_value(am::kA32NonPrivData, 0xA000, 4).ok());
    EXPECT_EQ(bus.bus_owner(), cpu.id());
    // Changing the policy while parked must give the bus up at once, not after the next cycle.
    cpu.set_release(BusRelease::WhenDone);
    EXPECT_EQ(bus.bus_owner(), std::nullopt);
}

TEST_F(Arbitration, ASlaveCannotRunCyclesOfItsOwnButMayMoveWindows) {
    // Misbehaves from inside its own calls: read tries a cycle and a lock through another master,
    // write moves the window being accessed. moved and locked start with values the test does not
    // expect, so each has to be set by a call.
    struct Loopback : Slave {
        Master* master = nullptr;
        SlaveWindow* window = nullptr;
        Result inner;
        MapError moved = MapError::Empty;
        bool locked = true;
        SlaveReply read(const SlaveAccess&, std::span<std::byte> out) override {
            inner = master->read_value(am::kA32NonPrivData, 0xA000, 4);
            locked = master->lock(1us);
            std::fill(out.begin(), out.end(), std::byte{1});
            return SlaveReply::ack();
        }
        SlaveReply write(const SlaveAccess&, std::span<const std::byte>) override {
            moved = window->map({Space::A24, AmSet::of(Space::A24), 0x8000, 0x100});
            return SlaveReply::ack();
        }
    } loop;
    // Declared after loop, so the window is unmapped before the slave it points to is destroyed.
    SlaveWindow w(bus, loop);
    loop.master = &remote;
    loop.window = &w;
    ASSERT_EQ(w.map({Space::A24, AmSet::of(Space::A24), 0x4000, 0x100}), MapError::None);
    // The outer read still succeeds; only the nested cycle and the nested lock are refused.
    ASSERT_TRUE(cpu.read_value(am::kA24NonPrivData, 0x4000, 1).ok());
    EXPECT_EQ(loop.inner.status, Status::BusError);
    EXPECT_TRUE(loop.inner.bus_timer);
    EXPECT_FALSE(loop.locked);
    ASSERT_TRUE(cpu.write_value(am::kA24NonPrivData, 0x4000, 1, 0).ok());
    EXPECT_EQ(loop.moved, MapError::None);
    // The write that moved the window completed normally. From the next cycle on, 0x4000 has no
    // slave and only 0x8000 answers.
    EXPECT_EQ(cpu.read_value(am::kA24NonPrivData, 0x4000, 1).status, Status::BusError);
    EXPECT_TRUE(cpu.read_value(am::kA24NonPrivData, 0x8000, 1).ok());
}

// Here nobody advances the clock, so the waiting thread has to be woken by the release itself.
TEST(ArbitrationOnARealClock, WaitersWakeOnReleaseAndAZeroLimitDoesNotWait) {
    platform::RealClock clock;
    Backplane bus(clock);
    RemoteMaster remote(bus, "remote");
    Master cpu(bus, "cpu");
    ASSERT_TRUE(remote.hog_until_stopped());
    EXPECT_FALSE(cpu.lock(0ns));  // gives up at once
    EXPECT_EQ(bus.waiting_requests(), 0);
    bool locked = false;
    std::thread t([&] { locked = cpu.lock(); });
    while (bus.waiting_requests() == 0) std::this_thread::yield();
    remote.stop_hog();
    t.join();
    EXPECT_TRUE(locked);
    EXPECT_EQ(bus.bus_owner(), cpu.id());
    cpu.unlock();
}

}  // namespace
}  // namespace tarnwick::sim::vme::testing

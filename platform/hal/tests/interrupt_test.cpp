#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/hal/hal.h"
#include "sim/tests/test_machines.h"

namespace tarnwick::hal {
namespace {

using platform::InterruptMode;
using platform::STATUS_SUCCESS;
using sim::testing::kTwoBusMachine;
using sim::testing::machine_from;

constexpr unsigned kNicLine = 5;  // INTA of slot 3 in the test machine

// The members are built in this order because hal keeps working on the machine and vectors it is
// given, and nic is looked up in the machine. Reverse destruction then takes the Hal down before
// either of them. The machine text must hold a device called nic that is a PciHeader.
struct Fixture {
    std::unique_ptr<sim::Machine> machine = machine_from(kTwoBusMachine);
    platform::InterruptVectors vectors;
    Hal hal{*machine, vectors};
    sim::PciHeader& nic = *dynamic_cast<sim::PciHeader*>(machine->find_device("nic"));

    // Connects isr to a line the way the driver does: vector from the HAL,
    // then connect through it.
    std::unique_ptr<platform::InterruptObject> connect(unsigned line, InterruptMode mode,
                                                       platform::InterruptServiceRoutine isr) {
        platform::KIRQL irql = 0;
        uint32_t affinity = 0;
        platform::InterruptConfig cfg;
        // This call fills in irql and affinity, so it has to come before both are copied into cfg.
        cfg.vector = hal.get_interrupt_vector(InterfaceType::pci, 0, line, line, irql, affinity);
        cfg.irql = irql;
        // InterruptObject::connect turns down a synchronize_irql below irql, so equal values are
        // the lowest setting it accepts.
        cfg.synchronize_irql = irql;
        cfg.mode = mode;
        cfg.shared = true;
        cfg.affinity = affinity;
        std::unique_ptr<platform::InterruptObject> out;
        // gtest's ASSERT macros need a function that returns void, so a failure here is recorded
        // and the caller still gets out back.
        EXPECT_EQ(hal.connect_interrupt(std::move(isr), nullptr, cfg, nullptr, out), STATUS_SUCCESS);
        return out;
    }
};

// Waits (without sleeping) until cond holds; false after a generous bound.
template <class F>
bool eventually(F cond) {
    // The steady clock does not move when the wall clock is set, so the bound stays ten seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// A level line is delivered again for as long as it stays high, even when the routine has claimed
// it. One set_interrupt(true) therefore gives three calls: the first two leave the line up and the
// third drops it.
TEST(InterruptDelivery, LevelLineRunsTheIsrOnTheInterruptThreadUntilTheDeviceIsQuiet) {
    Fixture f;
    std::atomic<int> calls{0};
    std::atomic<bool> on_interrupt_thread{true};
    std::atomic<int> irql_seen{-1};
    auto obj = f.connect(kNicLine, InterruptMode::LevelSensitive, [&](platform::InterruptObject&, void*) {
        // Accumulates with &&, so one call on the wrong thread leaves the flag false whatever the
        // later calls see.
        on_interrupt_thread = on_interrupt_thread && f.hal.interrupt_controller().on_interrupt_thread();
        irql_seen = platform::current_irql();
        // The device stays asserted until it has been serviced three times.
        if (++calls == 3) f.nic.set_interrupt(false);
        return true;
    });
    ASSERT_NE(obj, nullptr);
    f.nic.set_interrupt(true);
    f.hal.interrupt_controller().wait_idle();
    EXPECT_EQ(calls.load(), 3);
    EXPECT_TRUE(on_interrupt_thread.load());
    EXPECT_EQ(irql_seen.load(), obj->config().synchronize_irql);
    EXPECT_EQ(f.hal.interrupt_controller().delivered(kNicLine), 3u);
    EXPECT_FALSE(f.machine->interrupts().asserted(kNicLine));
}

// The routine and the synchronised call share one InterruptLock, so a line raised inside the call
// has to wait until the call returns.
TEST(InterruptDelivery, NeverRunsWhileTheDriverHoldsTheSynchronisedCall) {
    Fixture f;
    std::atomic<int> calls{0};
    std::atomic<bool> holding{false};
    std::atomic<bool> overlapped{false};
    auto obj = f.connect(kNicLine, InterruptMode::LevelSensitive, [&](platform::InterruptObject&, void*) {
        if (holding) overlapped = true;
        ++calls;
        f.nic.set_interrupt(false);
        return true;
    });
    platform::SynchronizedCall sync;
    // Moves sync onto the lock of obj. On its own spin lock it would not hold the routine back.
    sync.attach(obj.get());
    sync([&] {
        holding = true;
        f.nic.set_interrupt(true);
        // The interrupt thread has taken the interrupt and waits for the lock.
        EXPECT_TRUE(eventually([&] { return f.hal.interrupt_controller().delivering(); }));
        EXPECT_EQ(calls.load(), 0);
        // Cleared while the lock is still held. The waiting routine may start as soon as the call
        // returns, and would otherwise report an overlap that never happened.
        holding = false;
        return 0;
    });
    f.hal.interrupt_controller().wait_idle();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(overlapped.load());
    // Puts the call back on its own spin lock while obj is still connected.
    sync.attach(nullptr);
}

// The routine claims the interrupt but does nothing to the pin. Two pulses and one rising edge
// give 1, 2 and 3 calls, and the falling edge at the end adds none.
TEST(InterruptDelivery, LatchedLineRunsOncePerEdge) {
    Fixture f;
    std::atomic<int> calls{0};
    auto obj = f.connect(10, InterruptMode::Latched, [&](platform::InterruptObject&, void*) {
        ++calls;
        return true;
    });
    sim::InterruptPin pin = f.machine->interrupt_pin(10);
    pin.pulse();
    f.hal.interrupt_controller().wait_idle();
    EXPECT_EQ(calls.load(), 1);
    pin.pulse();
    f.hal.interrupt_controller().wait_idle();
    EXPECT_EQ(calls.load(), 2);
    // Held high: still one delivery for the one edge.
    pin.set(true);
    f.hal.interrupt_controller().wait_idle();
    EXPECT_EQ(calls.load(), 3);
    pin.set(false);
    f.hal.interrupt_controller().wait_idle();
    EXPECT_EQ(calls.load(), 3);
}

// Nobody quiets the device here, so a line that was simply delivered again would keep the
// controller busy and wait_idle() would not return. One refused delivery has to be enough until
// the line drops.
TEST(InterruptDelivery, UnclaimedLevelLineIsMaskedUntilItDrops) {
    Fixture f;
    std::atomic<int> calls{0};
    auto obj = f.connect(kNicLine, InterruptMode::LevelSensitive, [&](platform::InterruptObject&, void*) {
        ++calls;
        return false;  // not our device
    });
    f.nic.set_interrupt(true);
    f.hal.interrupt_controller().wait_idle();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(f.hal.interrupt_controller().unclaimed(kNicLine), 1u);
    // Dropping the line lifts the mask, so raising it again brings a second call, which is refused
    // as well.
    f.nic.set_interrupt(false);
    f.nic.set_interrupt(true);
    f.hal.interrupt_controller().wait_idle();
    EXPECT_EQ(calls.load(), 2);
    f.nic.set_interrupt(false);
}

TEST(InterruptDelivery, ALineAssertedBeforeTheRoutineIsConnectedIsDeliveredOnConnect) {
    Fixture f;
    f.nic.set_interrupt(true);
    // Lets the controller settle with the line high and no routine connected, so that the call
    // counted below comes from connecting.
    f.hal.interrupt_controller().wait_idle();
    std::atomic<int> calls{0};
    auto obj = f.connect(kNicLine, InterruptMode::LevelSensitive, [&](platform::InterruptObject&, void*) {
        ++calls;
        f.nic.set_interrupt(false);
        return true;
    });
    f.hal.interrupt_controller().wait_idle();
    EXPECT_EQ(calls.load(), 1);
}

// InterruptVectors::deliver stops a level chain at the first routine that claims. With both
// devices asserting, a claims first, b keeps the line high, and on the next pass a declines and b
// is served.
TEST(InterruptDelivery, ASharedLevelLineServesEveryDeviceOnIt) {
    const char* text = R"(
[machine]
[device a]
kind = pci-device
slot = 1
vendor = 0x1111
pin = 1
irq = 11
[device b]
kind = pci-device
slot = 2
vendor = 0x2222
pin = 1
irq = 11
)";
    auto m = machine_from(text);
    platform::InterruptVectors vectors;
    Hal hal(*m, vectors);
    auto& a = *dynamic_cast<sim::PciHeader*>(m->find_device("a"));
    auto& b = *dynamic_cast<sim::PciHeader*>(m->find_device("b"));
    std::atomic<int> a_calls{0}, b_calls{0};
    platform::KIRQL irql = 0;
    uint32_t affinity = 0;
    platform::InterruptConfig cfg;
    cfg.vector = hal.get_interrupt_vector(InterfaceType::pci, 0, 11, 11, irql, affinity);
    cfg.irql = cfg.synchronize_irql = irql;
    // Both connections need this, because a second routine on a vector is refused unless everyone
    // on it agrees to share.
    cfg.shared = true;
    // Each routine quiets only its own device.
    auto routine = [](sim::PciHeader& dev, std::atomic<int>& calls) {
        return [&dev, &calls](platform::InterruptObject&, void*) {
            // Returning false hands the interrupt on to the next routine in the chain.
            if (!dev.interrupt_requested()) return false;
            ++calls;
            dev.set_interrupt(false);
            return true;
        };
    };
    std::unique_ptr<platform::InterruptObject> oa, ob;
    ASSERT_EQ(hal.connect_interrupt(routine(a, a_calls), nullptr, cfg, nullptr, oa), STATUS_SUCCESS);
    ASSERT_EQ(hal.connect_interrupt(routine(b, b_calls), nullptr, cfg, nullptr, ob), STATUS_SUCCESS);
    b.set_interrupt(true);
    a.set_interrupt(true);
    hal.interrupt_controller().wait_idle();
    EXPECT_EQ(a_calls.load(), 1);
    EXPECT_EQ(b_calls.load(), 1);
    EXPECT_FALSE(m->interrupts().asserted(11));
}

TEST(InterruptDelivery, ConnectRefusesAVectorThatIsNoLine) {
    Fixture f;
    platform::InterruptConfig cfg;
    cfg.vector = 0x10;
    std::unique_ptr<platform::InterruptObject> out;
    EXPECT_EQ(
        f.hal.connect_interrupt([](platform::InterruptObject&, void*) { return true; }, nullptr, cfg, nullptr, out),
        platform::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace tarnwick::hal

#include <gtest/gtest.h>

#include <vector>

#include "driver/events/kernel_clients.h"
#include "driver/events/tests/event_fixture.h"

namespace tarnwick::events::testing {
namespace {

using namespace platform;

struct Call {
    int who;
    std::uint32_t vector;
    std::uint8_t bus_error;
    friend bool operator==(const Call&, const Call&) = default;
};

// What every handler of these tests does: note who was called with what.
struct Recorder {
    std::vector<Call> calls;
    std::function<void(int who)> also;
};
// Registered handlers point to their Tag, so it must live as long as the registration.
struct Tag {
    Recorder* recorder;
    int who;
};
void record_call(std::uint32_t vector, std::uint8_t bus_error, void* context) {
    auto* tag = static_cast<Tag*>(context);
    tag->recorder->calls.push_back({tag->who, vector, bus_error});
    // Runs after the call has been noted, so a handler that removes another one is already in the
    // list itself.
    if (tag->recorder->also) tag->recorder->also(tag->who);
}

// Builds a record that add accepts; a test for bad records then spoils one field of it.
KernelIntHandler handler(std::int32_t source, std::uint32_t low, std::int32_t high, Tag& tag, std::uint8_t rearm = 0) {
    KernelIntHandler h;
    h.vme_level = source;
    h.signature = kKernelInterruptSignature;
    h.low_iack = low;
    h.high_iack = high;
    h.context = &tag;
    h.kernel_isr_handler = record_call;
    h.manual_rearm = rearm;
    return h;
}

class Registry : public EventsTest {
protected:
    HandlerRegistry& registry() { return events->registry(); }
    Recorder rec;
    Tag a{&rec, 1}, b{&rec, 2}, c{&rec, 3};
};

TEST_F(Registry, OneVectorPerSourceSharedByHandlersInRegistryOrderWithUnsignedRanges) {
    KernelClientHandlers client(registry());
    ASSERT_EQ(client.add(handler(3, 0, 255, a)), STATUS_SUCCESS);
    ASSERT_EQ(client.add(handler(3, 0x20, 0x2F, b)), STATUS_SUCCESS);
    ASSERT_EQ(client.add(handler(3, 0x10, -1, c, kRearmByCore)), STATUS_SUCCESS);  // -1: up to FFFFFFFFh
    EXPECT_EQ(registry().handlers(3), 3u);

    raise(*sys, {3, 0x12, false});
    EXPECT_EQ(rec.calls, (std::vector<Call>{{1, 0x12, 0}, {3, 0x12, 0}}));
    EXPECT_EQ(event_bus().get_vector_calls, 1);
    EXPECT_EQ(sys->hal.interrupt_controller().unclaimed(0), 0u);
    // Enabled once per handler with its rearm mode; rearmed after the mode-2 handler.
    EXPECT_EQ(event_bus().calls, (std::vector<SourceCall>{{SourceCall::enable, 3, 0},
                                                          {SourceCall::enable, 3, 0},
                                                          {SourceCall::enable, 3, 2},
                                                          {SourceCall::rearm, 3, 0}}));

    rec.calls.clear();
    raise(*sys, {3, 0x25, false});
    EXPECT_EQ(rec.calls, (std::vector<Call>{{1, 0x25, 0}, {2, 0x25, 0}, {3, 0x25, 0}}));

    client.remove_all();
    EXPECT_EQ(registry().handlers(3), 0u);
    EXPECT_EQ(event_bus().watchers[3], 0);
}

TEST_F(Registry, BadRecordsRegisterNothing) {
    KernelIntHandler wrong = handler(1, 0, 255, a);
    wrong.signature ^= 1;
    KernelIntHandler no_routine = handler(1, 0, 255, a);
    no_routine.kernel_isr_handler = nullptr;
    for (const KernelIntHandler& h : {wrong, no_routine}) {
        // Starts at 7 to show that a failed add sets the handle to 0 and does not leave it alone.
        HandlerHandle handle = 7;
        EXPECT_EQ(registry().add(h, handle), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(handle, 0u);
    }
    EXPECT_EQ(registry().handlers(1), 0u);
    EXPECT_TRUE(event_bus().calls.empty());
}

// The client outlives the driver here. Removing its handlers afterwards frees the records without
// a disable call, and a new add is refused as not ready.
TEST_F(Registry, HandlersRegisteredAtUnloadAreFreedWithoutTouchingTheBackEnd) {
    KernelClientHandlers client(registry());
    ASSERT_EQ(client.add(handler(1, 0, 255, a)), STATUS_SUCCESS);
    sys->driver.shutdown();
    sys->kernel.io().unload_driver(*sys->object);
    sys->object = nullptr;
    const std::size_t calls = event_bus().calls.size();
    client.remove_all();  // after the unload: no disable on a back-end that is gone
    EXPECT_EQ(event_bus().calls.size(), calls);
    EXPECT_EQ(registry().handlers(1), 0u);
    HandlerHandle h = 0;
    EXPECT_EQ(registry().add(handler(1, 0, 255, a), h), STATUS_DEVICE_NOT_READY);
}

TEST_F(Registry, ASourceWithoutHandlersIsNotClaimedAndItsVectorNotFetched) {
    // Enabled by someone else (the back-end's own watcher), no handler here.
    sys->driver.vendor_ops().Vendor_Enable_Source(sys->driver.vendor_context(), 5, {0, 0, 0, 0}, 0);
    raise(*sys, {5, 0x40, false});
    EXPECT_EQ(event_bus().get_vector_calls, 0);
    EXPECT_EQ(sys->hal.interrupt_controller().unclaimed(0), 1u);
}

TEST_F(Registry, BusErrorDuringAcknowledgeStillCallsHandlersAndIsReported) {
    KernelClientHandlers client(registry());
    ASSERT_EQ(client.add(handler(4, 0, 255, a)), STATUS_SUCCESS);
    raise(*sys, {4, 0x33, true});
    EXPECT_EQ(rec.calls, (std::vector<Call>{{1, 0x33, 1}}));
    // The message is looked for after the queued DPCs have run, since it need not be written
    // inside the interrupt routine.
    run_dpcs();
    EXPECT_TRUE(sys->said_text("VME Bus error during interrupt acknowledge cycle, level 4."));
}

TEST_F(Registry, AHandlerRemovedDuringADispatchIsNeverCalledAgain) {
    KernelClientHandlers client(registry());
    HandlerHandle second = 0;
    ASSERT_EQ(client.add(handler(6, 0, 255, a)), STATUS_SUCCESS);
    ASSERT_EQ(client.add(handler(6, 0, 255, b), &second), STATUS_SUCCESS);
    // The first handler removes the second from inside the interrupt routine.
    rec.also = [&](int who) {
        if (who == 1) client.remove(second);
    };
    raise(*sys, {6, 1, false});
    // b accepts vector 1 as well, but it was removed before its turn came.
    EXPECT_EQ(rec.calls, (std::vector<Call>{{1, 1, 0}}));
    EXPECT_EQ(registry().handlers(6), 1u);
    // The callback refers to locals of this test while rec belongs to the fixture, so it is taken
    // out before they go away.
    rec.also = nullptr;

    rec.calls.clear();
    raise(*sys, {6, 2, false});
    EXPECT_EQ(rec.calls, (std::vector<Call>{{1, 2, 0}}));
    EXPECT_EQ(event_bus().watchers[6], 1);
}

// Of 70 queued occurrences, 64 are served by the first interrupt and 6 wait for the next pulse.
// The rearm mode is 0, so the source is not held in between.
TEST_F(Registry, OneInterruptServesAtMost64Sources) {
    KernelClientHandlers client(registry());
    ASSERT_EQ(client.add(handler(2, 0, 255, a)), STATUS_SUCCESS);
    const std::vector<Occurrence> many(70, Occurrence{2, 1, false});
    raise(*sys, many);
    EXPECT_EQ(rec.calls.size(), 64u);
    raise(*sys, std::span<const Occurrence>{});  // the next interrupt takes the rest
    EXPECT_EQ(rec.calls.size(), 70u);
}

TEST_F(Registry, RemovalRacingTheInterruptThreadLeavesNoCallAfterItReturns) {
    KernelClientHandlers client(registry());
    HandlerHandle h = 0;
    ASSERT_EQ(client.add(handler(7, 0, 255, a), &h), STATUS_SUCCESS);
    std::vector<Occurrence> burst(200, Occurrence{7, 9, false});
    {
        // Queues by hand, because raise would wait for the interrupt thread and leave nothing to
        // race with.
        std::lock_guard lock(event_bus().mutex);
        event_bus().queue.insert(event_bus().queue.end(), burst.begin(), burst.end());
    }
    event_bus().pulse();
    client.remove(h);
    // How many of the 200 calls ran before the removal is left open; the number just must not grow
    // afterwards.
    const std::size_t seen = rec.calls.size();
    // Gives a late call the chance to show up. With no watcher left, isr drops what remains queued
    // for source 7.
    event_bus().pulse();
    sys->hal.interrupt_controller().wait_idle();
    EXPECT_EQ(rec.calls.size(), seen);
}

}  // namespace
}  // namespace tarnwick::events::testing

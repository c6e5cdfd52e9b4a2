#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "driver/dispatch/dispatch.h"
#include "driver/events/tests/event_fixture.h"

using tarnwick::transfer::testing::TestSystem;

namespace tarnwick::events::testing {
namespace {

using namespace platform;

// Interrupt time runs in 100 ns units, so 10,000,000 of them make one second.
constexpr std::int64_t kSecond = 10'000'000;

// Spins (no sleeping) until done() holds or a generous bound runs out.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 20'000'000; ++i) {
        if (done()) return true;
        std::this_thread::yield();
    }
    return done();
}

class EventFilesTest : public EventsTest {};

TEST_F(EventFilesTest, ManualRearmFileCompletesWithOkAndStaysDisabledUntilRearmed) {
    // The final R asks for manual rearm, without which the one-byte write below would be refused.
    // T(100000000) is ten seconds, and the clock is not advanced here, so no read can time out.
    auto file = must_open("\\H\\I(2)L(0)H(255)T(100000000)R");
    EXPECT_EQ(event_bus().calls, (std::vector<SourceCall>{{SourceCall::enable, 2, 1}}));
    auto read = start_read(file);
    EXPECT_FALSE(read->completed());

    const std::int64_t at = now();
    raise(*sys, {2, 5, false});
    run_dpcs();
    ASSERT_TRUE(read->completed());
    EXPECT_EQ(read->io_status.status, STATUS_SUCCESS);
    // The fields are status, event, occurrence count, status/ID and timestamp. The clock stands
    // still between raise and drain, so the timestamp must equal the time noted before the raise.
    EXPECT_EQ(record_of(*read), (EventRecord{kStatusOk, 2, 1, 5, at}));
    EXPECT_EQ(file->current_byte_offset, 20);  // a synchronous file moves on

    // Disabled now: the next occurrence waits at the source.
    auto second = start_read(file);
    raise(*sys, {2, 6, false});
    run_dpcs();
    EXPECT_FALSE(second->completed());

    // Only a 1-byte write rearms; the held occurrence then arrives.
    for (std::size_t n : {0u, 2u, 20u}) {
        auto w = start_write(file, n);
        EXPECT_EQ(w->io_status.status, STATUS_ACCESS_DENIED) << n;
    }
    auto rearm = start_write(file, 1);
    EXPECT_EQ(rearm->io_status.status, STATUS_SUCCESS);
    EXPECT_EQ(rearm->io_status.information, 1u);
    // The rearm releases the held occurrence to the interrupt controller; until that has gone
    // idle, its DPC may not be queued yet and the drain could find nothing to run.
    sys->hal.interrupt_controller().wait_idle();
    run_dpcs();
    ASSERT_TRUE(second->completed());
    // A count of 2 with status/ID 6 shows that the occurrence raised while the source was disabled
    // was held, neither lost nor counted twice.
    EXPECT_EQ(record_of(*second).number_of_events, 2u);
    EXPECT_EQ(record_of(*second).information, 6u);
    sys->close(file);
    EXPECT_EQ(event_bus().watchers[2], 0);
}

// With manual rearm the source is off after an occurrence until the rearm
// that follows its delivery: one that no read took is kept for the next
// read, which would otherwise wait for an occurrence that cannot come.
TEST_F(EventFilesTest, AManualRearmOccurrenceNoReadTookGoesToTheNextRead) {
    auto file = must_open("\\H\\I(2)L(0)H(255)T(100000000)R");
    raise(*sys, {2, 5, false});
    run_dpcs();
    auto read = start_read(file);
    ASSERT_TRUE(read->completed()) << "at once";
    EXPECT_EQ(record_of(*read).status, kStatusOk);
    EXPECT_EQ(record_of(*read).number_of_events, 1u);
    EXPECT_EQ(record_of(*read).information, 5u);
    auto next = start_read(file);
    EXPECT_FALSE(next->completed()) << "taken once";
    sys->close(file);

    // Without manual rearm the next read waits for the next occurrence.
    auto plain = must_open("\\H\\I(3)");
    raise(*sys, {3, 7, false});
    run_dpcs();
    auto waits = start_read(plain);
    EXPECT_FALSE(waits->completed());
    sys->close(plain);
}

TEST_F(EventFilesTest, WriteWithoutManualRearmIsRefused) {
    auto file = must_open("\\H\\I(3)");
    EXPECT_EQ(start_write(file, 1)->io_status.status, STATUS_ACCESS_DENIED);
    // The refusal must also come before the hardware: no rearm call may have reached the source.
    EXPECT_TRUE(std::none_of(event_bus().calls.begin(), event_bus().calls.end(),
                             [](const SourceCall& c) { return c.kind == SourceCall::rearm; }));
}

TEST_F(EventFilesTest, StatusIdOutsideTheRangeIsCountedForNoOne) {
    auto file = must_open("\\H\\I(1)L(16)H(32)");
    auto read = start_read(file);
    // The range 16 to 32 is inclusive: 5 lies below it and 33 just above it, while 32 itself
    // matches. The final count of 1 proves that the two rejected values were not counted either.
    raise(*sys, {1, 5, false});
    raise(*sys, {1, 33, false});
    run_dpcs();
    EXPECT_FALSE(read->completed());
    raise(*sys, {1, 32, false});
    run_dpcs();
    ASSERT_TRUE(read->completed());
    EXPECT_EQ(record_of(*read).number_of_events, 1u);
    EXPECT_EQ(record_of(*read).information, 32u);
}

TEST_F(EventFilesTest, OccurrencesCountWithoutReadsAndAReadWaitsForTheNextOne) {
    auto file = must_open("\\H\\I(4)");
    // Three occurrences pass with no read waiting. They raise the count but leave nothing for a
    // later read to collect, so the read stays pending until the fourth and then reports 4.
    for (std::uint32_t v : {1u, 2u, 3u}) raise(*sys, {4, v, false});
    run_dpcs();
    auto read = start_read(file);
    EXPECT_FALSE(read->completed());
    raise(*sys, {4, 4, false});
    run_dpcs();
    ASSERT_TRUE(read->completed());
    EXPECT_EQ(record_of(*read).number_of_events, 4u);
}

TEST_F(EventFilesTest, OneOccurrenceCompletesOnlyTheFirstOfTwoReads) {
    auto file = must_open("\\H\\I(5)");
    auto first = start_read(file);
    auto second = start_read(file);
    raise(*sys, {5, 9, false});
    run_dpcs();
    EXPECT_TRUE(first->completed());
    EXPECT_FALSE(second->completed());
    raise(*sys, {5, 10, false});
    run_dpcs();
    ASSERT_TRUE(second->completed());
    // The count belongs to the file and not to the read, so the second read reports 2 although it
    // saw only one occurrence.
    EXPECT_EQ(record_of(*second).number_of_events, 2u);
}

TEST_F(EventFilesTest, TimeoutGivesToWithTheCountAndLastTimestamp) {
    auto file = must_open("\\H\\I(6)T(1000)");
    advance(123);
    const std::int64_t at = now();
    raise(*sys, {6, 7, false});
    run_dpcs();
    advance(50);
    // The timeout runs from the read, not from the open or the last occurrence: the 50 units
    // before it do not count, 999 leave it pending and one more reaches 1000.
    auto read = start_read(file);
    advance(999);
    EXPECT_FALSE(read->completed());
    advance(1);
    ASSERT_TRUE(read->completed());
    // A timed-out read still describes the last occurrence: count 1, status/ID 7 and the time of
    // the raise, not the time of the timeout.
    EXPECT_EQ(record_of(*read), (EventRecord{kStatusTimedOut, 6, 1, 7, at}));
    // The timed-out read takes nothing from the next occurrence.
    auto next = start_read(file);
    raise(*sys, {6, 8, false});
    run_dpcs();
    ASSERT_TRUE(next->completed());
    EXPECT_EQ(record_of(*next).status, kStatusOk);
}

TEST_F(EventFilesTest, ReadLengthsAndNonPositiveTimeouts) {
    // T below 1 answers at once with "TO"; the record is cut to the read.
    struct Case {
        const char* name;
        std::uint32_t length;
        std::uint64_t information;
    };
    // A record is 20 bytes long, so a read of 30 reports 20, one of 4 gets the first four bytes
    // and one of 0 succeeds with nothing.
    for (const Case& c : {Case{"\\H\\I(7)T(0)", 20, 20}, Case{"\\H\\I(7)T(-5)", 4, 4}, Case{"\\H\\I(7)T(0)", 30, 20},
                          Case{"\\H\\I(7)T(0)", 0, 0}}) {
        auto file = must_open(c.name);
        auto read = start_read(file, c.length);
        ASSERT_TRUE(read->completed()) << c.name;
        EXPECT_EQ(read->io_status.status, STATUS_SUCCESS);
        EXPECT_EQ(read->io_status.information, c.information) << c.name << " " << c.length;
        if (c.length >= 4) {
            EXPECT_EQ(read->storage[0], std::byte{'T'});
            EXPECT_EQ(read->storage[2], std::byte{7});
        }
        if (c.length > 20) {
            // The buffer starts zeroed, so byte 20 still being 0 shows nothing was written past
            // the record.
            EXPECT_EQ(read->storage[20], std::byte{0});
        }
        sys->close(file);
    }
}

TEST_F(EventFilesTest, CloseCancelsEveryPendingReadAndRemovesTheHandler) {
    auto file = must_open("\\H\\I(3)");
    auto first = start_read(file);
    auto second = start_read(file);
    EXPECT_EQ(events->registry().handlers(3), 1u);
    sys->close(file);
    for (auto& r : {first, second}) {
        ASSERT_TRUE(r->completed());
        EXPECT_EQ(r->io_status.status, STATUS_CANCELLED);
    }
    EXPECT_EQ(events->registry().handlers(3), 0u);
    // Removing the file's only handler must end in a disable of its source, and this must be the
    // last call the source saw.
    EXPECT_EQ(event_bus().calls.back(), (SourceCall{SourceCall::disable, 3, 0}));
    EXPECT_EQ(events->files().open_files(), 0u);
    advance(200'000'000);  // their timers are gone too
}

TEST_F(EventFilesTest, ACancelledReadIsSkippedByTheNextOccurrence) {
    auto file = must_open("\\H\\I(3)");
    auto first = start_read(file);
    auto second = start_read(file);
    EXPECT_EQ(events->files().pending_reads(), 2u);
    EXPECT_TRUE(first->cancel());
    ASSERT_TRUE(first->completed());
    EXPECT_EQ(first->io_status.status, STATUS_CANCELLED);
    EXPECT_EQ(events->files().pending_reads(), 1u);
    raise(*sys, {3, 1, false});
    run_dpcs();
    EXPECT_EQ(events->files().pending_reads(), 0u);
    ASSERT_TRUE(second->completed());
    EXPECT_EQ(record_of(*second).status, kStatusOk);
}

TEST_F(EventFilesTest, BusErrorGivesAllOnesAndPostsTheWindowMessage) {
    std::shared_ptr<FileObject> device;
    ASSERT_EQ(sys->open_main("", device, kService), STATUS_SUCCESS);
    // The service keeps requests waiting; the bus error report's wake-up
    // takes one of them too.
    std::vector<TestSystem::Sent> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(sys->device_control(device, dispatch::kIoctlServiceRequest, {}, 1048, kService));
        ASSERT_EQ(waiting.back().returned, STATUS_PENDING);
    }

    auto file = must_open("\\H\\I(2)M(1234)");
    auto read = start_read(file);
    raise(*sys, {2, 0x44, true});
    run_dpcs();
    ASSERT_TRUE(read->completed());
    EXPECT_EQ(record_of(*read).information, kInformationBusError);
    EXPECT_TRUE(sys->said_text("VME Bus error during interrupt acknowledge cycle, level 2."));
    raise(*sys, {2, 0x45, false});
    run_dpcs();

    auto word = [](const Irp& irp, std::size_t at) {
        std::uint32_t v = 0;
        // Builds the value from little-endian bytes, so 45 00 00 00 reads as 0x45 on any host.
        for (int i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(irp.storage[at + i]) << (8 * i);
        return v;
    };
    // (thread, message, first, second) of every post-message request, in order.
    std::vector<std::array<std::uint32_t, 4>> posted;
    for (auto& w : waiting)
        if (w.irp->completed() && word(*w.irp, 8) == 5)
            posted.push_back({word(*w.irp, 12), word(*w.irp, 16), word(*w.irp, 20), word(*w.irp, 24)});
    // The first value is the bus error flag and the second the status/ID: 1 with all ones for the
    // failed acknowledge, whose 0x44 is dropped, then 0 with 0x45 for the good one.
    EXPECT_EQ(posted, (std::vector<std::array<std::uint32_t, 4>>{{101, 1234, 1, 0xFFFFFFFF}, {101, 1234, 0, 0x45}}));
    sys->close(file);
    sys->close(device);
}

TEST_F(EventFilesTest, WaitOnOpenSucceedsWithAnOccurrenceAndFailsWithout) {
    for (bool occur : {true, false}) {
        std::atomic<NTSTATUS> opened = STATUS_PENDING;
        std::shared_ptr<FileObject> file;
        std::thread opener([&] { opened = open("\\H\\I(1)T(5000)W", file); });
        // However the case ends, the opener is joined: a wait still pending
        // is ended by moving the clock past its timeout, so a failed
        // assertion fails this test instead of terminating the binary.
        auto opener_gave_up = [&] {
            advance(5000);
            return opened != STATUS_PENDING;
        };
        struct JoinOpener {
            std::thread& opener;
            decltype(opener_gave_up)& end_wait;
            ~JoinOpener() {
                if (!opener.joinable()) return;
                eventually(end_wait);
                opener.join();
            }
        } join_opener{opener, opener_gave_up};
        ASSERT_TRUE(eventually([&] { return events->registry().handlers(1) == 1; }));
        // The wait holds up no other open.
        {
            auto other = must_open("\\H\\I(2)");
            EXPECT_EQ(opened.load(), STATUS_PENDING);
            sys->close(other);
        }
        if (occur) {
            raise(*sys, {1, 3, false});
            run_dpcs();
        } else {
            advance(5000);
        }
        opener.join();
        if (occur) {
            EXPECT_EQ(opened.load(), STATUS_SUCCESS);
            auto read = start_read(file);
            raise(*sys, {1, 4, false});
            run_dpcs();
            ASSERT_TRUE(read->completed());
            EXPECT_EQ(record_of(*read).number_of_events, 2u);
            sys->close(file);
        } else {
            EXPECT_NE(opened.load(), STATUS_SUCCESS);
        }
        EXPECT_EQ(events->registry().handlers(1), 0u);
        EXPECT_EQ(events->files().open_files(), 0u);
    }
}

TEST_F(EventFilesTest, TimerTicksEverySecondWithoutDrift) {
    // For event 17 the low limit is the interval, here one second, and a high limit of -1 makes it
    // periodic.
    auto file = must_open("\\H\\I(17)L(10000000)H(-1)");
    const std::int64_t start = now();
    // The first DPC runs 0.3 s late; the ticks after it stay on whole seconds.
    auto first = start_read(file);
    advance(kSecond + 3'000'000);
    ASSERT_TRUE(first->completed());
    EXPECT_EQ(record_of(*first), (EventRecord{kStatusOk, 17, 1, 0, start + kSecond + 3'000'000}));
    for (std::uint32_t tick = 2; tick <= 4; ++tick) {
        auto read = start_read(file);
        // After the late first tick the clock stands at start + 1.3 s, so this advances 6,999,999
        // units to one unit short of 2 s. A period counted from the late DPC would not end until
        // 2.3 s.
        advance(start + tick * kSecond - 1 - now());
        EXPECT_FALSE(read->completed()) << tick;
        advance(1);
        ASSERT_TRUE(read->completed()) << tick;
        EXPECT_EQ(record_of(*read), (EventRecord{kStatusOk, 17, tick, 0, start + tick * kSecond}));
    }
}

TEST_F(EventFilesTest, TimerWithoutPeriodicHighLimitFiresOnce) {
    auto file = must_open("\\H\\I(17)L(10000000)H(255)T(100000000)");
    const std::int64_t start = now();
    advance(kSecond);
    advance(4 * kSecond);
    auto read = start_read(file);
    advance(10 * kSecond);
    ASSERT_TRUE(read->completed());
    // The read starts at 5 s and times out at 15 s, still showing count 1 and the time of the
    // single tick at 1 s.
    EXPECT_EQ(record_of(*read), (EventRecord{kStatusTimedOut, 17, 1, 0, start + kSecond}));
}

TEST_F(EventFilesTest, NoTimerWithoutAPeriodAndNoWaitOnAFileThatIsGone) {
    // The name parser already refuses short intervals; the open itself
    // refuses a period that could never advance.
    for (std::int32_t interval : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        // Filling the request by hand goes round the name parser, so the interval reaches the
        // open's own check.
        grammar::Request record;
        record.file_object = &record;
        record.kind = grammar::RequestKind::event;
        grammar::EventPart part;
        part.event = kTimerEvent;
        part.low_limit = interval;
        part.high_limit = kTimerPeriodic;
        part.timeout = 1000;
        record.part = part;
        EXPECT_FALSE(events->files().open(record, {})) << interval;
        EXPECT_EQ(events->files().open_files(), 0u);

        // A read that arrives for a file no longer open completes at once.
        auto irp = Irp::create();
        std::array<std::byte, kEventRecordSize> buffer{};
        EXPECT_EQ(events->files().read(record, *irp, 0, buffer), STATUS_CANCELLED);
        EXPECT_TRUE(irp->completed());
        EXPECT_EQ(irp->io_status.status, STATUS_CANCELLED);
    }
}

TEST_F(EventFilesTest, OpensReadsAndClosesRacingTheInterruptThreadLeaveNoReadHanging) {
    // Stopped and joined however the test ends.
    std::jthread raiser([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            {
                std::lock_guard lock(event_bus().mutex);
                event_bus().queue.push_back({3, 1, false});
            }
            event_bus().pulse();
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 100; ++round) {
        auto file = must_open("\\H\\I(3)");
        auto first = start_read(file);
        auto second = start_read(file);
        run_dpcs();
        sys->close(file);
        run_dpcs();
        for (auto& r : {first, second}) {
            ASSERT_TRUE(r->completed()) << round;
            EXPECT_TRUE(r->io_status.status == STATUS_SUCCESS || r->io_status.status == STATUS_CANCELLED);
        }
    }
    raiser.request_stop();
    raiser.join();
    sys->hal.interrupt_controller().wait_idle();
    EXPECT_EQ(events->registry().handlers(3), 0u);
    EXPECT_EQ(event_bus().watchers[3], 0);
}

}  // namespace
}  // namespace tarnwick::events::testing

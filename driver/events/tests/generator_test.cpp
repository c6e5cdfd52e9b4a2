#include <gtest/gtest.h>

#include <limits>

#include "driver/events/tests/event_fixture.h"

namespace tarnwick::events::testing {
namespace {

using namespace platform;

class Generator : public EventsTest {
protected:
    InterruptGenerator& gen() { return events->generator(); }
    GeneratorRequest request(std::uint32_t level, std::uint32_t vector, std::int64_t timeout) {
        GeneratorRequest r;
        r.level = level;
        r.vector = vector;
        r.timeout = timeout;
        r.completion = &done_dpc;
        return r;
    }
    // Clears the pending level as a bus acknowledge would. The request itself finishes at a later
    // poll, which queries the level.
    void acknowledge(std::uint32_t level) {
        std::lock_guard lock(event_bus().mutex);
        event_bus().generated[level] = false;
    }
    int completions = 0;
    // Initialized from sys, so the base fixture must create the system during its construction;
    // SetUp would be too late.
    Dpc done_dpc{sys->kernel.dpcs(), [this](Dpc&, void*, void*, void*) { ++completions; }};
};

TEST_F(Generator, AcknowledgedWithdrawnAndRefusedGenerations) {
    enum class Then { acknowledge, deadline, cancel, refuse, query_fails };
    struct Case {
        Then then;
        std::int32_t result;
        bool withdrawn;
    };
    for (const Case& c : {Case{Then::acknowledge, kGenerated, false}, Case{Then::deadline, kGenerationWithdrawn, true},
                          Case{Then::cancel, kGenerationWithdrawn, true}, Case{Then::refuse, kGenerationRefused, false},
                          Case{Then::query_fails, kGenerationWithdrawn, true}}) {
        event_bus().refuse_raise = c.then == Then::refuse;
        event_bus().withdrawn.clear();
        event_bus().raised.clear();
        completions = 0;
        GeneratorRequest r = request(3, 0x42, 1000);
        gen().submit(r);
        if (c.then != Then::refuse) {
            EXPECT_EQ(event_bus().raised, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 0x42}}));
            EXPECT_FALSE(r.finished());
        }
        switch (c.then) {
            case Then::acknowledge:
                acknowledge(3);
                gen().poll(&r);
                break;
            case Then::deadline:
                advance(999);
                EXPECT_FALSE(r.finished());
                advance(1);  // the deadline timer polls
                break;
            case Then::cancel:
                r.cancel = true;
                gen().poll(&r);
                break;
            case Then::query_fails:
                event_bus().pending_query_fails = true;
                gen().poll(&r);
                event_bus().pending_query_fails = false;
                break;
            case Then::refuse: break;
        }
        run_dpcs();
        ASSERT_TRUE(r.finished()) << static_cast<int>(c.then);
        EXPECT_EQ(r.result, c.result) << static_cast<int>(c.then);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(!event_bus().withdrawn.empty(), c.withdrawn);
        EXPECT_FALSE(gen().busy());
        acknowledge(3);
    }
}

// Submits four requests at once. The first is raised, b and c are cancelled while they wait, and d
// gets its turn when a is done.
TEST_F(Generator, OneAtATimeWithCancelledQueuedRequests) {
    GeneratorRequest a = request(1, 0x10, 1000), b = request(2, 300, 1000), c = request(3, 0x30, 1000),
                     d = request(4, 0x40, 1000);
    // Each its own completion DPC (a DPC queued twice before it runs runs once).
    int finished = 0;
    std::vector<std::unique_ptr<Dpc>> dpcs;
    for (GeneratorRequest* r : {&a, &b, &c, &d}) {
        dpcs.push_back(std::make_unique<Dpc>(sys->kernel.dpcs(), [&](Dpc&, void*, void*, void*) { ++finished; }));
        r->completion = dpcs.back().get();
        gen().submit(*r);
    }
    EXPECT_EQ(event_bus().raised.size(), 1u);  // only the first is active
    b.cancel = true;                           // cancelled while queued, never polled
    c.cancel = true;
    gen().poll(&c);  // a cancelled request handed in finishes at once
    // c was handed to poll itself and ends as withdrawn, whereas b, passed over in the queue, ends
    // as cancelled below.
    EXPECT_EQ(c.result, kGenerationWithdrawn);
    acknowledge(1);
    // This one call finishes a, drops b and raises d, as the checks below show.
    gen().poll();
    EXPECT_EQ(a.result, kGenerated);
    EXPECT_EQ(b.result, kGenerationCancelled);
    // d started, with its own vector; b's default vector never went out.
    EXPECT_EQ(event_bus().raised, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0x10}, {4, 0x40}}));
    acknowledge(4);
    gen().poll();
    run_dpcs();
    EXPECT_EQ(d.result, kGenerated);
    EXPECT_EQ(finished, 4);
}

// 256 does not fit in the 8-bit status/ID. Cutting it to its low byte would send 0, so the default
// vector 0x7E is expected instead.
TEST_F(Generator, VectorsFrom256UseTheDefaultVector) {
    GeneratorRequest r = request(5, 256, 1000);
    gen().submit(r);
    EXPECT_EQ(event_bus().raised, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, kRowDefaultVector}}));
    // The request is a local and still active, so it has to leave the generator before it goes out
    // of scope.
    gen().forget(r);
}

TEST_F(Generator, ExtremeTimeoutsNeitherOverflowNorLoop) {
    // The largest timeout never wraps into the past; a negative one is 0.
    GeneratorRequest far = request(6, 1, std::numeric_limits<std::int64_t>::max());
    // Moves the clock above 0, so that adding the largest timeout would overflow; the deadline
    // must stop at the maximum instead.
    advance(5);
    gen().submit(far);
    EXPECT_EQ(far.deadline, std::numeric_limits<std::int64_t>::max());
    advance(1'000'000'000);
    run_dpcs();
    EXPECT_FALSE(far.finished());
    acknowledge(6);
    gen().poll();
    EXPECT_EQ(far.result, kGenerated);

    // A timeout of -100 counts as 0: the deadline equals the current time, and the first poll
    // withdraws the request.
    GeneratorRequest past = request(6, 1, -100);
    gen().submit(past);
    EXPECT_EQ(past.deadline, now());
    gen().poll();
    EXPECT_EQ(past.result, kGenerationWithdrawn);
}

// A forgotten request ends without its completion DPC, so the count is still 0 after both are
// gone. Forgetting the active one also frees the generator, and b is raised within the same call.
TEST_F(Generator, ForgetWithdrawsAnActiveRequestAndStartsTheNext) {
    GeneratorRequest a = request(1, 1, 1000), b = request(2, 2, 1000);
    gen().submit(a);
    gen().submit(b);
    gen().forget(a);
    EXPECT_EQ(event_bus().withdrawn, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(event_bus().raised.back(), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
    gen().forget(b);
    EXPECT_FALSE(gen().busy());
    run_dpcs();
    EXPECT_EQ(completions, 0);
}

}  // namespace
}  // namespace tarnwick::events::testing

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dpc.h"
#include "platform/irql.h"

namespace tarnwick::platform {
namespace {

TEST(Dpc, QueuedTwiceBeforeItRunsRunsOnceWithTheFirstArguments) {
    DpcQueue queue(DpcQueue::Mode::Manual);
    int runs = 0;
    void* seen_arg = nullptr;
    KIRQL seen_irql = 0;
    int context = 0;
    Dpc dpc(
        queue,
        [&](Dpc&, void* ctx, void* arg1, void*) {
            ++runs;
            seen_arg = arg1;
            seen_irql = current_irql();
            EXPECT_EQ(ctx, &context);
        },
        &context);
    int a = 1, b = 2;
    EXPECT_TRUE(dpc.queue(&a));
    EXPECT_FALSE(dpc.queue(&b));
    EXPECT_EQ(queue.pending(), 1u);
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen_arg, &a);
    EXPECT_EQ(seen_irql, DISPATCH_LEVEL);
    EXPECT_EQ(current_irql(), PASSIVE_LEVEL);
    // Once it has run it can be queued again.
    EXPECT_TRUE(dpc.queue(&b));
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(seen_arg, &b);
}

TEST(Dpc, RemoveAndDestroyTakeItOffTheQueue) {
    DpcQueue queue(DpcQueue::Mode::Manual);
    int runs = 0;
    Dpc kept(queue, [&](Dpc&, void*, void*, void*) { ++runs; });
    {
        Dpc dropped(queue, [&](Dpc&, void*, void*, void*) { runs += 100; });
        dropped.queue();
    }
    kept.queue();
    EXPECT_TRUE(kept.remove());
    EXPECT_FALSE(kept.remove());
    EXPECT_EQ(queue.drain(), 0u);
    EXPECT_EQ(runs, 0);
}

TEST(Dpc, RunsInQueueOrderIncludingDpcsQueuedByDpcs) {
    DpcQueue queue(DpcQueue::Mode::Manual);
    std::string order;
    Dpc c(queue, [&](Dpc&, void*, void*, void*) { order += 'c'; });
    Dpc a(queue, [&](Dpc&, void*, void*, void*) {
        order += 'a';
        c.queue();
    });
    Dpc b(queue, [&](Dpc&, void*, void*, void*) { order += 'b'; });
    a.queue();
    b.queue();
    EXPECT_EQ(queue.drain(), 3u);
    EXPECT_EQ(order, "abc");
}

TEST(Dpc, ThreadModeRunsThemOnTheDpcThread) {
    DpcQueue queue(DpcQueue::Mode::Thread);
    std::atomic<int> runs{0};
    std::thread::id runner;
    Dpc dpc(queue, [&](Dpc&, void*, void*, void*) {
        runner = std::this_thread::get_id();
        ++runs;
    });
    for (int i = 0; i < 100; ++i) {
        dpc.queue();
        queue.flush();
    }
    EXPECT_EQ(runs.load(), 100);
    EXPECT_NE(runner, std::this_thread::get_id());
}

TEST(Dpc, ARoutineMayDestroyItsOwnDpc) {
    DpcQueue queue(DpcQueue::Mode::Manual);
    std::unique_ptr<Dpc> owned;
    owned = std::make_unique<Dpc>(queue, [&](Dpc&, void*, void*, void*) { owned.reset(); });
    owned->queue();
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(owned, nullptr);
}

TEST(Dpc, RunHereRunsTheDpcsQueuedInsideItOnThisThreadWhenItEnds) {
    DpcQueue queue(DpcQueue::Mode::Thread);
    std::atomic<int> runs{0};
    std::thread::id runner;
    Dpc dpc(queue, [&](Dpc&, void*, void*, void*) {
        runner = std::this_thread::get_id();
        ++runs;
    });
    // The DPC thread, once started, waits for work; one that is still
    // starting (or finishing a DPC) takes whatever it finds queued.  A
    // flushed DPC leaves it waiting: it finishes its run under the queue's
    // lock and holds that lock until it waits again.
    dpc.queue();
    queue.flush();
    ASSERT_EQ(runs.exchange(0), 1);
    for (int i = 0; i < 50; ++i) {
        {
            const DpcQueue::RunHere here(&queue);
            dpc.queue();
        }
        // Ran before the scope's end returned, here.
        ASSERT_EQ(runs.load(), i + 1);
        EXPECT_EQ(runner, std::this_thread::get_id());
    }
}

TEST(Dpc, RunHereLeavesThemToTheDpcThreadWhileAnotherDpcRuns) {
    DpcQueue queue(DpcQueue::Mode::Thread);
    std::atomic<int> inside{0}, most{0};
    std::atomic<bool> first_running{false}, release{false};
    std::thread::id second_runner;
    auto enter = [&] {
        const int n = ++inside;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    };
    Dpc first(queue, [&](Dpc&, void*, void*, void*) {
        enter();
        first_running = true;
        while (!release) std::this_thread::yield();
        --inside;
    });
    Dpc second(queue, [&](Dpc&, void*, void*, void*) {
        enter();
        second_runner = std::this_thread::get_id();
        --inside;
    });
    first.queue();
    while (!first_running) std::this_thread::yield();
    {
        const DpcQueue::RunHere here(&queue);
        second.queue();
    }
    // The first still runs on the DPC thread: the second waits for it.
    EXPECT_TRUE(second.queued());
    release = true;
    queue.flush();
    EXPECT_FALSE(second.queued());
    EXPECT_NE(second_runner, std::this_thread::get_id());
    EXPECT_EQ(most.load(), 1);
}

TEST(Dpc, RunHereLeavesAManualQueueToDrain) {
    DpcQueue queue(DpcQueue::Mode::Manual);
    int runs = 0;
    Dpc dpc(queue, [&](Dpc&, void*, void*, void*) { ++runs; });
    {
        const DpcQueue::RunHere here(&queue);
        dpc.queue();
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tarnwick::platform

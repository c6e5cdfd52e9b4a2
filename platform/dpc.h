// Deferred procedure calls.  A DPC is queued from any level (typically by an
// interrupt service routine or a timer) and runs later at DISPATCH_LEVEL on
// the queue's DPC thread, or when a test drains the queue.  A DPC that is
// queued again before it has run stays queued once and runs once, with the
// arguments of the first queueing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::platform {

class DpcQueue;

class Dpc {
public:
    using Routine = std::function<void(Dpc& dpc, void* context, void* arg1, void* arg2)>;

    // KeInitializeDpc.
    Dpc(DpcQueue& queue, Routine routine, void* context = nullptr);
    // Removes the DPC from its queue and waits for a run in progress on
    // another thread to finish.
    ~Dpc();
    Dpc(const Dpc&) = delete;
    Dpc& operator=(const Dpc&) = delete;

    // KeInsertQueueDpc: false when the DPC was already queued (nothing changes).
    bool queue(void* arg1 = nullptr, void* arg2 = nullptr);
    // KeRemoveQueueDpc: true when it was queued and is now removed.
    bool remove();
    bool queued() const;
    void* context() const { return context_; }

private:
    friend class DpcQueue;
    DpcQueue& queue_;
    Routine routine_;
    void* context_;
    // Guarded by the queue's mutex.
    bool queued_ = false;
    void* arg1_ = nullptr;
    void* arg2_ = nullptr;
};

class DpcQueue {
public:
    enum class Mode {
        Thread,  // a DPC thread runs queued DPCs as they arrive
        Manual,  // DPCs run only when drain() is called (tests)
    };

    explicit DpcQueue(Mode mode = Mode::Thread);
    // Stops the DPC thread; DPCs still queued are dropped.
    ~DpcQueue();
    DpcQueue(const DpcQueue&) = delete;
    DpcQueue& operator=(const DpcQueue&) = delete;

    Mode mode() const { return mode_; }

    // Manual mode: runs queued DPCs on the calling thread at DISPATCH_LEVEL,
    // in queue order, until the queue is empty (DPCs they queue run too).
    // Returns how many ran.  In thread mode it waits like flush() and returns 0.
    std::size_t drain();
    // KeFlushQueuedDpcs: returns once every DPC queued before the call has run.
    // Must not be called from a DPC.
    void flush();
    // DPCs waiting to run.
    std::size_t pending() const;

    // Where work that queues DPCs happens on a thread that is about to be
    // free (the interrupt delivery thread after the service routines, the
    // timer thread after the timers that fell due): DPCs queued on this
    // thread inside the scope do not wake the DPC thread; when the scope ends
    // they run here, as a processor runs the DPCs its interrupt queued before
    // it returns, unless another DPC is running (then the DPC thread runs
    // them after it).  DPCs never run two at a time either way.  Manual
    // queues leave everything to drain().
    class RunHere {
    public:
        explicit RunHere(DpcQueue* queue);
        ~RunHere();
        RunHere(const RunHere&) = delete;
        RunHere& operator=(const RunHere&) = delete;

    private:
        DpcQueue* queue_;
        DpcQueue* outer_;
    };

private:
    friend class Dpc;
    bool insert(Dpc& dpc, void* arg1, void* arg2);
    bool remove(Dpc& dpc);
    void detach(Dpc& dpc);
    // Runs the front DPC; lock is held on entry and exit, released around the call.
    void run_one(std::unique_lock<std::mutex>& lock);
    void thread_main();
    void run_here();

    Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;       // work arrived / stop
    std::condition_variable idle_cv_;  // a DPC finished
    std::deque<Dpc*> queue_;
    std::uint64_t inserted_ = 0;  // DPCs ever queued
    std::uint64_t finished_ = 0;  // DPCs ever run or removed
    bool stopping_ = false;
    bool runner_busy_ = false;  // some thread is running DPCs (only one may)
    // DPCs whose routine is running, with the thread running it.  A DPC
    // destroyed by its own routine leaves this list at once.
    std::vector<std::pair<Dpc*, std::thread::id>> running_;
    std::thread thread_;
};

}  // namespace tarnwick::platform

#include "platform/dpc.h"

#include <algorithm>

#include "platform/irql.h"

namespace tarnwick::platform {

namespace {
// The queue whose DPCs this thread runs itself when its RunHere ends.
thread_local DpcQueue* t_run_here = nullptr;
}  // namespace

Dpc::Dpc(DpcQueue& queue, Routine routine, void* context)
    : queue_(queue), routine_(std::move(routine)), context_(context) {}

Dpc::~Dpc() { queue_.detach(*this); }

bool Dpc::queue(void* arg1, void* arg2) { return queue_.insert(*this, arg1, arg2); }

bool Dpc::remove() { return queue_.remove(*this); }

bool Dpc::queued() const {
    std::lock_guard lock(queue_.mutex_);
    return queued_;
}

DpcQueue::DpcQueue(Mode mode) : mode_(mode) {
    if (mode_ == Mode::Thread) thread_ = std::thread([this] { thread_main(); });
}

DpcQueue::~DpcQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    for (Dpc* dpc : queue_) dpc->queued_ = false;
    queue_.clear();
}

bool DpcQueue::insert(Dpc& dpc, void* arg1, void* arg2) {
    {
        std::lock_guard lock(mutex_);
        if (dpc.queued_) return false;
        dpc.queued_ = true;
        dpc.arg1_ = arg1;
        dpc.arg2_ = arg2;
        queue_.push_back(&dpc);
        ++inserted_;
    }
    if (t_run_here != this) cv_.notify_one();
    return true;
}

bool DpcQueue::remove(Dpc& dpc) {
    std::lock_guard lock(mutex_);
    if (!dpc.queued_) return false;
    dpc.queued_ = false;
    std::erase(queue_, &dpc);
    ++finished_;
    idle_cv_.notify_all();
    return true;
}

void DpcQueue::detach(Dpc& dpc) {
    std::unique_lock lock(mutex_);
    if (dpc.queued_) {
        dpc.queued_ = false;
        std::erase(queue_, &dpc);
        ++finished_;
    }
    const auto self = std::this_thread::get_id();
    for (;;) {
        auto it = std::find_if(running_.begin(), running_.end(), [&](auto& r) { return r.first == &dpc; });
        if (it == running_.end()) break;
        if (it->second == self) {
            // Destroyed by its own routine: the runner must not touch it again.
            running_.erase(it);
            break;
        }
        idle_cv_.wait(lock);
    }
    idle_cv_.notify_all();
}

void DpcQueue::run_one(std::unique_lock<std::mutex>& lock) {
    Dpc* dpc = queue_.front();
    queue_.pop_front();
    dpc->queued_ = false;
    void* arg1 = dpc->arg1_;
    void* arg2 = dpc->arg2_;
    void* context = dpc->context_;
    running_.emplace_back(dpc, std::this_thread::get_id());
    // Copy the routine so that a DPC freed by its own routine stays callable.
    Dpc::Routine routine = dpc->routine_;
    lock.unlock();
    {
        IrqlEntryScope scope(DISPATCH_LEVEL);
        routine(*dpc, context, arg1, arg2);
    }
    lock.lock();
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](auto& r) { return r.first == dpc && r.second == std::this_thread::get_id(); });
    if (it != running_.end()) running_.erase(it);
    ++finished_;
    idle_cv_.notify_all();
}

void DpcQueue::thread_main() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty() || runner_busy_) {
            cv_.wait(lock);
            continue;
        }
        runner_busy_ = true;
        while (!queue_.empty() && !stopping_) run_one(lock);
        runner_busy_ = false;
    }
}

void DpcQueue::run_here() {
    std::unique_lock lock(mutex_);
    // A thread running DPCs now looks at the queue again before it stops
    // (with this lock held), so it runs these too.
    if (queue_.empty() || stopping_ || runner_busy_) return;
    runner_busy_ = true;
    while (!queue_.empty() && !stopping_) run_one(lock);
    runner_busy_ = false;
}

DpcQueue::RunHere::RunHere(DpcQueue* queue)
    : queue_(queue != nullptr && queue->mode_ == Mode::Thread ? queue : nullptr), outer_(t_run_here) {
    if (queue_ != nullptr) t_run_here = queue_;
}

DpcQueue::RunHere::~RunHere() {
    if (queue_ == nullptr) return;
    t_run_here = outer_;
    queue_->run_here();
}

std::size_t DpcQueue::drain() {
    if (mode_ == Mode::Thread) {
        flush();
        return 0;
    }
    std::unique_lock lock(mutex_);
    std::size_t ran = 0;
    while (!queue_.empty()) {
        run_one(lock);
        ++ran;
    }
    return ran;
}

void DpcQueue::flush() {
    if (current_irql() >= DISPATCH_LEVEL) {
        irql_fault("DPC queue flushed at DISPATCH_LEVEL or above");
        return;
    }
    if (mode_ == Mode::Manual) {
        drain();
        return;
    }
    std::unique_lock lock(mutex_);
    const std::uint64_t target = inserted_;
    idle_cv_.wait(lock, [&] { return finished_ >= target || stopping_; });
}

std::size_t DpcQueue::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace tarnwick::platform

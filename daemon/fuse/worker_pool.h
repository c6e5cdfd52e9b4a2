#pragma once
// A small pool of threads for requests whose dispatch may wait (opens,
// closes): the FUSE session thread hands them over and goes on serving.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::frontend {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    // Runs what is queued, then stops the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);
    // Waits until every task posted so far has finished.
    void drain();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace tarnwick::frontend

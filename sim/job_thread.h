// A thread of a device that runs one job when told to: the engine behind a
// chip's DMA controller, so that software sees the controller busy while it
// runs and can ask it to stop.  A start while the job runs makes it run once
// more afterwards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::sim {

class JobThread {
public:
    explicit JobThread(std::function<void()> job) : job_(std::move(job)), thread_([this] { loop(); }) {}
    ~JobThread() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    void start() {
        {
            std::lock_guard lock(mutex_);
            pending_ = true;
        }
        cv_.notify_all();
    }
    // Blocks (real time, bounded) until no run is pending or running.
    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return !pending_ && !running_; });
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return pending_ || quit_; });
            if (quit_) return;
            pending_ = false;
            running_ = true;
            lock.unlock();
            job_();
            lock.lock();
            running_ = false;
            cv_.notify_all();
        }
    }

    std::function<void()> job_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
    bool running_ = false;
    bool quit_ = false;
    std::thread thread_;  // last: started once the rest is ready
};

}  // namespace tarnwick::sim

// System threads: kernel threads of the driver (one per running Kernel C
// program, service workers).  A thread has a kernel priority (0-31); the
// priority is always recorded, and priorities of 16 and above are applied as
// real-time scheduling when the process is permitted to (otherwise they stay
// recorded only).  A thread is a waitable object, signalled when it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/dispatcher.h"

namespace tarnwick::platform {

using KPRIORITY = std::int32_t;
inline constexpr KPRIORITY LOW_PRIORITY = 0;
inline constexpr KPRIORITY NORMAL_PRIORITY = 8;
inline constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
inline constexpr KPRIORITY HIGH_PRIORITY = 31;

class SystemThread final : public Waitable {
public:
    // The thread's work.  It should return when stop is requested; it may also
    // end itself with terminate_system_thread().
    using Body = std::function<void(std::stop_token stop)>;

    // PsCreateSystemThread: starts body on a new thread at PASSIVE_LEVEL with
    // the given priority.  STATUS_INVALID_PARAMETER for an empty body or a
    // priority outside 0-31, STATUS_INSUFFICIENT_RESOURCES when no thread can
    // be started.
    static NTSTATUS create(Dispatcher& dispatcher, std::string name, Body body, std::unique_ptr<SystemThread>& out,
                           KPRIORITY priority = NORMAL_PRIORITY);

    // Requests stop and joins.  Destroying a thread from itself is a fault.
    ~SystemThread() override;

    // KeSetPriorityThread: records priority (clamped to 0-31) and returns the
    // previous one.  May be called from any thread.
    KPRIORITY set_priority(KPRIORITY priority);
    KPRIORITY priority() const { return priority_.load(); }
    // True when the host scheduler runs the thread with a real-time policy.
    bool realtime_applied() const { return realtime_.load(); }

    void request_stop() { thread_.request_stop(); }
    bool stop_requested() const { return thread_.get_stop_token().stop_requested(); }
    // Waits until the body has returned (idempotent; a fault from the thread itself).
    void join();
    bool terminated() const;
    // The status given to terminate_system_thread(), STATUS_SUCCESS when the
    // body returned, STATUS_UNSUCCESSFUL when it threw.
    NTSTATUS exit_status() const;
    const std::string& name() const { return name_; }
    // The host thread id (gettid) once the thread has started, else 0.
    std::int64_t host_tid() const { return host_tid_.load(); }

    // Dispatcher::wait(*this, timeout): waits for the thread to end.
    NTSTATUS wait(Timeout timeout = Timeout::infinite()) { return dispatcher().wait(*this, timeout); }

private:
    SystemThread(Dispatcher& dispatcher, std::string name, KPRIORITY priority);
    bool signaled() const override { return ended_; }
    void run(std::stop_token stop, Body body);
    void apply_priority();

    std::string name_;
    std::atomic<KPRIORITY> priority_;
    std::atomic<bool> realtime_{false};
    std::atomic<std::int64_t> host_tid_{0};
    std::atomic<unsigned long> pthread_{0};
    std::mutex join_mutex_;
    bool ended_ = false;                     // dispatcher lock
    NTSTATUS exit_status_ = STATUS_SUCCESS;  // dispatcher lock
    std::jthread thread_;
};

// Whether priorities of LOW_REALTIME_PRIORITY and above may become real-time
// host scheduling (off by default: the daemon turns it on by setting; tests
// leave it off so that no test thread can starve the machine).  Even when
// allowed, the host must permit it.
void set_realtime_scheduling_allowed(bool allowed);
bool realtime_scheduling_allowed();

// PsTerminateSystemThread: ends the calling system thread with status.
// Unwinds the body's stack (destructors run).  Called outside a system
// thread it is a fault.
[[noreturn]] void terminate_system_thread(NTSTATUS status);

// The system thread the caller runs on, or null.
SystemThread* current_system_thread();

}  // namespace tarnwick::platform

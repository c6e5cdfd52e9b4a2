#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "platform/irql.h"

namespace tarnwick::platform {
namespace {

thread_local SystemThread* t_current = nullptr;
std::atomic<bool> g_realtime_allowed{false};

// Thrown by terminate_system_thread, caught by the thread's own frame.
struct ThreadTermination {
    NTSTATUS status;
};

}  // namespace

// Only stores the switch; a running thread takes it into account at its next set_priority.
void set_realtime_scheduling_allowed(bool allowed) { g_realtime_allowed.store(allowed); }
bool realtime_scheduling_allowed() { return g_realtime_allowed.load(); }

SystemThread* current_system_thread() { return t_current; }

void terminate_system_thread(NTSTATUS status) {
    if (t_current == nullptr) {
        irql_fault("terminate_system_thread called outside a system thread");
        std::terminate();
    }
    throw ThreadTermination{status};
}

SystemThread::SystemThread(Dispatcher& dispatcher, std::string name, KPRIORITY priority)
    : Waitable(dispatcher), name_(std::move(name)), priority_(priority) {}

NTSTATUS SystemThread::create(Dispatcher& dispatcher, std::string name, Body body, std::unique_ptr<SystemThread>& out,
                              KPRIORITY priority) {
    out.reset();
    if (!body || priority < LOW_PRIORITY || priority > HIGH_PRIORITY) return STATUS_INVALID_PARAMETER;
    std::unique_ptr<SystemThread> thread(new SystemThread(dispatcher, std::move(name), priority));
    try {
        SystemThread* self = thread.get();
        thread->thread_ = std::jthread([self, body = std::move(body)](std::stop_token stop) { self->run(stop, body); });
    } catch (const std::system_error&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    out = std::move(thread);
    return STATUS_SUCCESS;
}

SystemThread::~SystemThread() {
    if (t_current == this) {
        irql_fault("system thread destroyed by itself");
        thread_.detach();
        return;
    }
    request_stop();
    join();
}

void SystemThread::run(std::stop_token stop, Body body) {
    t_current = this;
    host_tid_.store(static_cast<std::int64_t>(::syscall(SYS_gettid)));
    pthread_.store(static_cast<unsigned long>(::pthread_self()));
    if (!name_.empty()) {
        // Host thread names are limited to 15 characters.
        ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
    }
    apply_priority();
    NTSTATUS status = STATUS_SUCCESS;
    try {
        body(stop);
    } catch (const ThreadTermination& t) {
        status = t.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick platform: system thread '%s' ended by exception: %s\n", name_.c_str(), e.what());
        status = STATUS_UNSUCCESSFUL;
    } catch (...) {
        std::fprintf(stderr, "tarnwick platform: system thread '%s' ended by an exception\n", name_.c_str());
        status = STATUS_UNSUCCESSFUL;
    }
    if (current_irql() != PASSIVE_LEVEL) irql_fault("system thread ended above PASSIVE_LEVEL");
    dispatcher().locked([&] {
        ended_ = true;
        exit_status_ = status;
        dispatcher().signal_changed(this);
        return 0;
    });
    t_current = nullptr;
}

KPRIORITY SystemThread::set_priority(KPRIORITY priority) {
    const KPRIORITY previous = priority_.exchange(std::clamp(priority, LOW_PRIORITY, HIGH_PRIORITY));
    apply_priority();
    return previous;
}

void SystemThread::apply_priority() {
    const unsigned long handle = pthread_.load();
    if (handle == 0) return;  // the thread applies it when it starts
    const auto thread = static_cast<pthread_t>(handle);
    const KPRIORITY priority = priority_.load();
    if (priority >= LOW_REALTIME_PRIORITY && realtime_scheduling_allowed()) {
        sched_param param{};
        const int max = ::sched_get_priority_max(SCHED_FIFO);
        param.sched_priority = std::min(max, 1 + (priority - LOW_REALTIME_PRIORITY));
        realtime_.store(::pthread_setschedparam(thread, SCHED_FIFO, &param) == 0);
    } else if (realtime_.load()) {
        sched_param param{};
        ::pthread_setschedparam(thread, SCHED_OTHER, &param);
        realtime_.store(false);
    }
}

void SystemThread::join() {
    if (t_current == this) {
        irql_fault("system thread joined by itself");
        return;
    }
    assert_can_wait("join a system thread");
    std::lock_guard lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

bool SystemThread::terminated() const {
    return dispatcher().locked([&] { return ended_; });
}

NTSTATUS SystemThread::exit_status() const {
    return dispatcher().locked([&] { return exit_status_; });
}

}  // namespace tarnwick::platform

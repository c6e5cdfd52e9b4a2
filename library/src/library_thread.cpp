#include "library/src/library_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tarnwick::library {

LibraryThread::~LibraryThread() {
    if (started_) cancel_and_join();
}

bool LibraryThread::start(std::function<void()> body) {
    body_ = std::move(body);
    // The thread's body waits until thread_ and started_ are set.
    std::lock_guard lock(start_mutex_);
    // The new thread starts with every signal blocked (it inherits the mask).
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int error = ::pthread_create(&thread_, nullptr, &LibraryThread::run, this);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) {
        errno = error;
        return false;
    }
    started_ = true;
    return true;
}

void* LibraryThread::run(void* self) {
    int ignored = 0;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
    auto* thread = static_cast<LibraryThread*>(self);
    { std::lock_guard wait_for_start(thread->start_mutex_); }
    // The body runs from the thread's own copy: it may destroy the object.
    const std::function<void()> body = std::move(thread->body_);
    body();
    return nullptr;
}

void LibraryThread::cancel_and_join() {
    if (!started_) return;
    ::pthread_cancel(thread_);
    join();
}

void LibraryThread::join() {
    if (!started_) return;
    ::pthread_join(thread_, nullptr);
    started_ = false;
}

void LibraryThread::detach() {
    if (!started_) return;
    ::pthread_detach(thread_);
    started_ = false;
}

bool LibraryThread::is_current() const { return started_ && ::pthread_equal(thread_, ::pthread_self()); }

ssize_t cancellable_pread(int fd, void* buffer, std::size_t size, off_t offset) {
    int state = 0;
    ssize_t n;
    do {
        // A cancel that came while the thread did other work takes effect
        // here, at the read, and so does one that comes during it.
        ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
        n = ::pread(fd, buffer, size, offset);
        const int error = errno;
        ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        errno = error;
    } while (n < 0 && errno == EINTR);
    return n;
}

int raise_thread_priority() {
    errno = 0;
    const int previous = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -20);  // refused without the right: left as it is
    return previous;
}

void restore_thread_priority(int previous) { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), previous); }

}  // namespace tarnwick::library

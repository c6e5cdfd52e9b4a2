#pragma once
// Threads of the library's own.  They block every signal (the program's
// handlers run on the program's threads), and they can be told to stop
// while blocked in a read of a resource file: the read is cancelled
// (pthread_cancel; the mount then withdraws the request, as an interrupted
// read would be) and the thread ends there.  Only reads made through
// cancellable_pread can be cancelled; the rest of the thread's code runs
// with cancellation disabled, so it is never cut off halfway.

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <mutex>

namespace tarnwick::library {

class LibraryThread {
public:
    LibraryThread() = default;
    ~LibraryThread();  // joins (after cancelling) a thread still there
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;

    // Starts `body`; false with errno set when no thread could be made.
    bool start(std::function<void()> body);
    // Cancels a cancellable read the thread is in or gets to, and waits
    // until the thread has ended.
    void cancel_and_join();
    // Waits until the thread has ended by itself.
    void join();
    // Lets the thread end on its own, from the thread itself (its body may
    // then destroy this object).
    void detach();
    // In a child of fork(): the thread is the parent's; nothing to join.
    void forget() { started_ = false; }
    bool is_current() const;

private:
    static void* run(void* self);
    std::mutex start_mutex_;
    std::function<void()> body_;
    pthread_t thread_{};
    bool started_ = false;
};

// pread that a LibraryThread's cancel_and_join may cut short; the thread
// then ends inside it.  Retries EINTR.
ssize_t cancellable_pread(int fd, void* buffer, std::size_t size, off_t offset);

// Raises the calling thread to the highest priority of the normal class
// when the process may (nice -20); the previous nice value, to restore.
int raise_thread_priority();
void restore_thread_priority(int previous);

}  // namespace tarnwick::library

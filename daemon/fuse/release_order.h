#pragma once
// Closes before the opens that follow them.  The kernel sends a file's
// release after close() has returned, and any session thread may take it,
// so a program that closes one file and then opens another could have its
// open handled first: a range the closed file kept to its own thread would
// still be taken, and the open refused.  The mount notes each release as it
// reads it (one read at a time, so in the kernel's order), and an open
// first waits until the releases read before it have been handled.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tarnwick::frontend {

class ReleaseOrder {
public:
    // A release was read from the device.
    void read_one();
    // Taken by the handler of a release: when the last copy goes (the work
    // has run, or was dropped), the release counts as handled.
    std::shared_ptr<void> handling();
    // Waits until every release read so far has been handled.
    void wait_for_earlier();
    // Opens waiting in wait_for_earlier() now.
    std::size_t waiting() const;

private:
    void handled();

    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::uint64_t read_ = 0;
    std::uint64_t handled_ = 0;
    std::size_t waiting_ = 0;
};

}  // namespace tarnwick::frontend

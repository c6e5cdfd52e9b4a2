#include "daemon/fuse/image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarnwick::frontend {

ImageFile::ImageFile(vdrive::VDrive& drive, std::filesystem::path path, std::chrono::milliseconds quiet,
                     std::chrono::milliseconds max_delay)
    : drive_(drive), path_(std::move(path)), quiet_(quiet), max_delay_(max_delay) {
    write_now();
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

ImageFile::~ImageFile() {
    thread_.request_stop();
    wake_.notify_all();
    // Assigning an empty jthread joins the old one, so the last write cannot run beside run().
    thread_ = {};
    write_now();
}

void ImageFile::changed() {
    {
        std::lock_guard lock(mutex_);
        ++changes_;
        // The writer looks at the count when its quiet moment ends: only the
        // first change of a burst wakes it.
        if (dirty_) return;
        dirty_ = true;
    }
    wake_.notify_all();
}

void ImageFile::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t wanted = drive_.generation();
    if (written_generation_ == wanted) return;
    dirty_ = true;
    urgent_ = true;
    wake_.notify_all();
    written_.wait(lock, [&] { return written_generation_ >= wanted || !thread_.joinable(); });
}

std::string ImageFile::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void ImageFile::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        wake_.wait(lock, stop, [this] { return dirty_; });
        if (!dirty_) continue;
        // Wait for a moment without changes (a flush does not wait).
        const auto latest = std::chrono::steady_clock::now() + max_delay_;
        for (;;) {
            const std::uint64_t seen = changes_;
            const auto until = std::min(std::chrono::steady_clock::now() + quiet_, latest);
            wake_.wait_until(lock, stop, until, [&] { return urgent_; });
            if (urgent_ || changes_ == seen || std::chrono::steady_clock::now() >= latest) break;
        }
        if (stop.stop_requested()) break;  // the destructor writes
        dirty_ = false;
        urgent_ = false;
        lock.unlock();
        write_now();
        lock.lock();
    }
}

bool ImageFile::write_now() {
    // Read before the snapshot. If a change falls between the two, the recorded number is too low,
    // which costs an extra write but never hides a change.
    const std::uint64_t generation = drive_.generation();
    const auto image = drive_.snapshot();
    // The temporary name is unique to this process; the rename replaces the
    // old image in one step, so a reader never sees half of one.
    const std::filesystem::path temp = path_.string() + ".tmp." + std::to_string(::getpid());
    std::string failure;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        failure = "cannot write " + temp.string() + ": " + std::strerror(errno);
    } else {
        std::size_t done = 0;
        while (done < image.size()) {
            // write() may take fewer bytes than asked, so each round resumes at done.
            const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        const bool complete = done == image.size();
        const bool closed = ::close(fd) == 0;
        if (!complete || !closed || ::rename(temp.c_str(), path_.c_str()) != 0) {
            failure = "cannot replace " + path_.string() + ": " + std::strerror(errno);
            ::unlink(temp.c_str());
        }
    }
    std::lock_guard lock(mutex_);
    error_ = failure;
    // The snapshot may be newer than the generation read before it; never
    // newer than what is recorded, so a flush never returns early.
    if (failure.empty() && (written_generation_ == ~std::uint64_t{0} || generation > written_generation_))
        written_generation_ = generation;
    written_.notify_all();
    return failure.empty();
}

}  // namespace tarnwick::frontend

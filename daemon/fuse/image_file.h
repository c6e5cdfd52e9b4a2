#pragma once
// vdrive.img: the raw V drive image as a file, for fsck.fat and mtools.  A
// change of the image wakes a writer thread, which waits until the drive has
// been quiet for a moment (kQuiet without a change, at most kMaxDelay after
// the first) and then replaces the file atomically (temporary file, then
// rename) with the newest image; changes that come meanwhile are folded into
// that write.  So a burst of opens and closes costs one write, not two each.
// flush() and the shutdown write at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "driver/vdrive/vdrive.h"

namespace tarnwick::frontend {

class ImageFile {
public:
    static constexpr std::chrono::milliseconds kQuiet{100};
    static constexpr std::chrono::milliseconds kMaxDelay{1000};

    // Writes the current image at once; later changes follow (call changed())
    // after `quiet` without a change, at most `max_delay` after the first.
    ImageFile(vdrive::VDrive& drive, std::filesystem::path path, std::chrono::milliseconds quiet = kQuiet,
              std::chrono::milliseconds max_delay = kMaxDelay);
    // Writes what is still outstanding, then stops.
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    void changed();
    // Waits until the file holds the image as it is now.
    void flush();
    // The last write failure ("" when none).
    std::string error() const;
    const std::filesystem::path& path() const { return path_; }

private:
    void run(std::stop_token stop);
    bool write_now();

    vdrive::VDrive& drive_;
    std::filesystem::path path_;
    const std::chrono::milliseconds quiet_, max_delay_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable written_;
    std::uint64_t written_generation_ = ~std::uint64_t{0};
    bool dirty_ = false;
    bool urgent_ = false;        // a flush waits: write without waiting for quiet
    std::uint64_t changes_ = 0;  // changes seen, to tell a quiet moment
    std::string error_;
    std::jthread thread_;
};

}  // namespace tarnwick::frontend

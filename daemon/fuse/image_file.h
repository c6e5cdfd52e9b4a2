#pragma once
// vdrive.img: the raw V drive image as a file, for fsck.fat and mtools.  Each
// change of the image wakes a writer thread, which replaces the file
// atomically (temporary file, then rename) with the newest image; changes
// that come while it writes are folded into the next write.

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
    // Writes the current image at once; later changes follow (call changed()).
    ImageFile(vdrive::VDrive& drive, std::filesystem::path path);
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
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable written_;
    std::uint64_t written_generation_ = ~std::uint64_t{0};
    bool dirty_ = false;
    std::string error_;
    std::jthread thread_;
};

}  // namespace tarnwick::frontend

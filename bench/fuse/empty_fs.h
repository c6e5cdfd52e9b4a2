#pragma once
// The least a FUSE file system can do: one directory holding one file,
// "data", whose reads answer at once from a static buffer.  It runs on the
// same single-threaded session loop as the V drive, so the benchmark's
// comparison measures what the V drive adds, not a different loop.

#include <filesystem>
#include <string>

#include "daemon/fuse/fuse_mount.h"

namespace tarnwick::bench {

class EmptyFs {
public:
    static constexpr std::size_t kFileSize = std::size_t{1} << 30;

    EmptyFs() = default;
    ~EmptyFs() { stop(); }
    bool start(const std::filesystem::path& mount_point, std::string& error);
    void stop();

private:
    frontend::FuseMount mount_;
};

}  // namespace tarnwick::bench

#pragma once
// The least a FUSE file system can do: one directory holding two files whose
// reads answer at once with zeros from a static buffer: "data", whose name
// and attributes the kernel caches, and "looked", which the kernel looks up
// again at every open (as it does the V drive's resource names).  It runs on
// the project's session loop with one session thread (the yardstick: what a
// minimal single-threaded file system costs), or with more.

#include <filesystem>
#include <string>

#include "daemon/fuse/fuse_mount.h"

namespace tarnwick::bench {

class EmptyFs {
public:
    static constexpr std::size_t kFileSize = std::size_t{1} << 30;

    EmptyFs() = default;
    ~EmptyFs() { stop(); }
    bool start(const std::filesystem::path& mount_point, std::string& error, unsigned session_threads = 1);
    void stop();

private:
    frontend::FuseMount mount_;
};

}  // namespace tarnwick::bench

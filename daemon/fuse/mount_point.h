#pragma once
// Checks before a mount: the place must not be mounted already (a second
// V drive stacked on a live one would take its users' opens), and it must
// not hide anything (a directory with entries, a file with data) unless the
// daemon was told it may.

#include <filesystem>
#include <string>

namespace tarnwick::frontend {

// Whether path is a mount point now, from the kernel's own table.
bool is_mount_point(const std::filesystem::path& path);

// True when a mount may go on path; false with the reason in error.
bool check_mount_point(const std::filesystem::path& path, bool allow_non_empty, std::string& error);

}  // namespace tarnwick::frontend

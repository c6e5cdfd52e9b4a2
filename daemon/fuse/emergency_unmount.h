#pragma once
// The mounts to take down when the daemon dies of a signal it cannot
// survive (a crash, an abort): without that, each would stay behind and
// answer "Transport endpoint is not connected" until someone unmounts it.
// FuseMount notes a mount once it is made and forgets it at its unmount;
// a fatal signal's handler calls detach_noted_mounts().

#include <filesystem>

namespace tarnwick::frontend {

void note_mount(const std::filesystem::path& mount_point);
void forget_mount(const std::filesystem::path& mount_point);

// Lazily detaches every noted mount (umount2 as root, else the setuid
// fusermount3 helper).  Async-signal-safe: no allocation, no locks.
void detach_noted_mounts();

}  // namespace tarnwick::frontend

#pragma once
// Positioned transfers on resource files that finish what they start: a
// short transfer goes on where it stopped, EINTR is retried.

#include <sys/types.h>

#include <cstddef>
#include <span>

namespace tarnwick::library {

// 0 when every byte went, else the errno value (EIO for a write that
// made no progress).
int write_all_at(int fd, std::span<const std::byte> bytes, off_t offset);

// Bytes read into `bytes` until it is full or the file ends; -1 with errno.
ssize_t read_full_at(int fd, std::span<std::byte> bytes, off_t offset);

}  // namespace tarnwick::library

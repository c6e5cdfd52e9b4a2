// The machine's RAM: host memory in shared-memory files, so that a process
// other than the daemon can map the same bytes (a page at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/memory/shared_memory.h"

namespace tarnwick::sim {

class Ram {
public:
    // Creates `size` bytes of zeroed RAM (rounded up to a page).  Throws
    // std::system_error when the shared memory cannot be made.
    explicit Ram(uint64_t size) : memory_("ram", size) {}
    Ram(const Ram&) = delete;
    Ram& operator=(const Ram&) = delete;

    uint64_t size() const { return memory_.size(); }
    std::span<std::byte> bytes() { return memory_.bytes(); }
    std::byte* data() { return memory_.data(); }
    SharedMemory& memory() { return memory_; }

private:
    SharedMemory memory_;
};

}  // namespace tarnwick::sim

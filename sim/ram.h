// The machine's RAM: one block of host memory in a shared-memory file, so
// that a process other than the daemon can map the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::sim {

class Ram {
public:
    // Creates `size` bytes of zeroed RAM (rounded up to a page).  Throws
    // std::system_error when the shared-memory file cannot be made.
    explicit Ram(uint64_t size);
    ~Ram();
    Ram(const Ram&) = delete;
    Ram& operator=(const Ram&) = delete;

    uint64_t size() const { return size_; }
    std::span<std::byte> bytes() { return {base_, static_cast<size_t>(size_)}; }
    std::byte* data() { return base_; }
    // The shared-memory file descriptor (owned by this object).
    int fd() const { return fd_; }

private:
    uint64_t size_ = 0;
    int fd_ = -1;
    std::byte* base_ = nullptr;
};

}  // namespace tarnwick::sim

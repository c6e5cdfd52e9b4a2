/*
 * Backs the RAM with an anonymous memory file and one shared mapping of it, both held until
 * destruction. A constructor that throws gets no destructor call, so a step that fails after the
 * file exists closes the descriptor itself.
 */
#include "sim/ram.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarnwick::sim {

Ram::Ram(uint64_t size) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 4097 becomes 8192; 0 stays 0 and then gets one page, since mmap
    // rejects length 0.
    size_ = (size + page - 1) / page * page;
    if (size_ == 0) size_ = page;
    fd_ = memfd_create("tarnwick-ram", MFD_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "memfd_create for RAM");
    if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
        const int err = errno;
        close(fd_);
        throw std::system_error(err, std::generic_category(), "sizing RAM");
    }
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        const int err = errno;
        close(fd_);
        throw std::system_error(err, std::generic_category(), "mapping RAM");
    }
    base_ = static_cast<std::byte*>(p);
}

Ram::~Ram() {
    if (base_ != nullptr) munmap(base_, size_);
    if (fd_ >= 0) close(fd_);
}

}  // namespace tarnwick::sim

/*
 * Backs a range of VME addresses with a memfd mapping. The constructor checks the size, makes and
 * fills the memory and only then maps the window, after which bus cycles arrive through read and
 * write; the destructor takes this down with the window first. Both cycle handlers ask answers()
 * whether the board takes the transfer, then copy between the span and base_ + offset and report
 * time_for() as the latency. peek and poke reach the same bytes without a bus cycle.
 */
#include "sim/vme/memory_board.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "sim/vme/byte_order.h"

namespace tarnwick::sim::vme {

MemoryBoard::MemoryBoard(Backplane& bus, MemoryOptions options)
    : options_(std::move(options)), window_(bus, *this) {
    if (options_.size == 0 || options_.size > (uint64_t{1} << 40))
        throw std::invalid_argument("memory board size must be 1 byte to 1 TB");
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Round up to whole pages: with 4096-byte pages a size of 0x1001 maps 8192 bytes. The window
    // and the peek/poke limits still use the unrounded size.
    length_ = (static_cast<size_t>(options_.size) + page - 1) / page * page;
    fd_ = memfd_create(("tarnwick-vme-" + options_.name).c_str(), MFD_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(),
                                "memfd_create for a VME memory board");
    if (ftruncate(fd_, static_cast<off_t>(length_)) != 0) {
        // close() may overwrite errno, so it is saved first. The destructor does not run when a
        // constructor throws, hence the cleanup by hand on each failure path.
        const int err = errno;
        close(fd_);
        throw std::system_error(err, std::generic_category(), "sizing a VME memory board");
    }
    void* p = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        const int err = errno;
        close(fd_);
        throw std::system_error(err, std::generic_category(), "mapping a VME memory board");
    }
    base_ = static_cast<std::byte*>(p);
    // A fresh memfd reads as zeros, so a zero fill needs no pass over the pages.
    if (options_.fill != 0) std::memset(base_, options_.fill, length_);

    WindowPlacement placement;
    placement.space = options_.space;
    placement.ams = options_.ams ? *options_.ams : AmSet::of(options_.space);
    placement.base = options_.base;
    placement.size = options_.size;
    // Mapping comes last because cycles can reach read() and write() as soon as it succeeds.
    const MapError e = window_.map(placement);
    if (e != MapError::None) {
        munmap(base_, length_);
        close(fd_);
        throw std::invalid_argument("memory board " + options_.name +
                                    ": window cannot be mapped (error " +
                                    std::to_string(static_cast<int>(e)) + ")");
    }
}

MemoryBoard::~MemoryBoard() {
    // window_'s own destructor would run only after this body, when the bytes are already gone.
    window_.unmap();  // no cycle reaches the bytes after this
    munmap(base_, length_);
    close(fd_);
}

uint64_t MemoryBoard::peek(uint64_t offset, unsigned size) const {
    // Testing offset first keeps the subtraction from wrapping. For a 0x100-byte board, 4 bytes at
    // 0xFE fail because only 2 remain.
    if (size == 0 || size > 8 || offset > options_.size || size > options_.size - offset)
        throw std::out_of_range("memory board peek");
    return load_be(std::span<const std::byte>(base_ + offset, size));
}

void MemoryBoard::poke(uint64_t offset, unsigned size, uint64_t value) {
    if (size == 0 || size > 8 || offset > options_.size || size > options_.size - offset)
        throw std::out_of_range("memory board poke");
    store_be(std::span<std::byte>(base_ + offset, size), value);
}

bool MemoryBoard::answers(const SlaveAccess& access) const {
    if (bytes_of(access.width) > bytes_of(options_.max_width)) return false;
    if (access.unaligned && !options_.unaligned) return false;
    return true;
}

Nanoseconds MemoryBoard::time_for(const SlaveAccess& access, size_t bytes) const {
    if (options_.latency == Nanoseconds{0}) return Nanoseconds{0};
    // Latency is charged per beat: a 64-byte block of 8-byte beats costs 8 latencies, a single
    // cycle one.
    const size_t beats = access.block ? bytes / bytes_of(access.width) : 1;
    return options_.latency * static_cast<int64_t>(beats == 0 ? 1 : beats);
}

namespace {
// Single cycles move 1 to 4 bytes: copies of a known size compile to plain
// loads and stores instead of a library call.
void copy_bytes(std::byte* to, const std::byte* from, size_t n) {
    switch (n) {
        case 1:
            *to = *from;
            return;
        case 2:
            std::memcpy(to, from, 2);
            return;
        case 4:
            std::memcpy(to, from, 4);
            return;
        default:
            std::memcpy(to, from, n);
    }
}
}  // namespace

SlaveReply MemoryBoard::read(const SlaveAccess& access, std::span<std::byte> out) {
    if (!answers(access)) return SlaveReply::no_response();
    // The placement leaves slave_offset at 0, so access.offset indexes base_ directly.
    copy_bytes(out.data(), base_ + access.offset, out.size());
    return SlaveReply::ack(time_for(access, out.size()));
}

SlaveReply MemoryBoard::write(const SlaveAccess& access, std::span<const std::byte> in) {
    if (!answers(access)) return SlaveReply::no_response();
    // Checked after answers(), so a transfer the board does not decode still ends by the bus timer
    // rather than by BERR.
    if (options_.read_only) return SlaveReply::bus_error(time_for(access, in.size()));
    copy_bytes(base_ + access.offset, in.data(), in.size());
    return SlaveReply::ack(time_for(access, in.size()));
}

}  // namespace tarnwick::sim::vme

#include "sim/vme/memory_board.h"

#include <cstring>
#include <stdexcept>

#include "sim/vme/byte_order.h"

namespace tarnwick::sim::vme {

namespace {

const MemoryOptions& checked(const MemoryOptions& options) {
    if (options.size == 0 || options.size > (uint64_t{1} << 40))
        throw std::invalid_argument("memory board size must be 1 byte to 1 TB");
    return options;
}

}  // namespace

MemoryBoard::MemoryBoard(Backplane& bus, MemoryOptions options)
    : options_(std::move(options)),
      memory_("vme-" + checked(options_).name, options_.size, options_.fill),
      cycle_lock_(bus),
      window_(bus, *this) {
    memory_.set_writer_lock(&cycle_lock_);
    placement_.space = options_.space;
    placement_.ams = options_.ams ? *options_.ams : AmSet::of(options_.space);
    placement_.base = options_.base;
    placement_.size = options_.size;
    const MapError e = window_.map(placement_);
    if (e != MapError::None)
        throw std::invalid_argument("memory board " + options_.name + ": window cannot be mapped (error " +
                                    std::to_string(static_cast<int>(e)) + ")");
}

MemoryBoard::~MemoryBoard() {
    window_.unmap();  // no cycle reaches the bytes after this
}

void MemoryBoard::set_present(bool present) {
    if (!present) {
        window_.unmap();
    } else if (!window_.mapped() && window_.map(placement_) != MapError::None) {
        // Another window took the place meanwhile: the board stays off the bus.
        window_.unmap();
    }
}

uint64_t MemoryBoard::peek(uint64_t offset, unsigned size) const {
    if (size == 0 || size > 8 || offset > options_.size || size > options_.size - offset)
        throw std::out_of_range("memory board peek");
    return load_be(std::span<const std::byte>(memory_.data() + offset, size));
}

void MemoryBoard::poke(uint64_t offset, unsigned size, uint64_t value) {
    if (size == 0 || size > 8 || offset > options_.size || size > options_.size - offset)
        throw std::out_of_range("memory board poke");
    const auto w = memory_.writing();
    store_be(std::span<std::byte>(memory_.data() + offset, size), value);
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
        case 1: *to = *from; return;
        case 2: std::memcpy(to, from, 2); return;
        case 4: std::memcpy(to, from, 4); return;
        default: std::memcpy(to, from, n);
    }
}
}  // namespace

SlaveReply MemoryBoard::read(const SlaveAccess& access, std::span<std::byte> out) {
    if (!answers(access)) return SlaveReply::no_response();
    copy_bytes(out.data(), memory_.data() + access.offset, out.size());
    return SlaveReply::ack(time_for(access, out.size()));
}

SlaveReply MemoryBoard::write(const SlaveAccess& access, std::span<const std::byte> in) {
    if (!answers(access)) return SlaveReply::no_response();
    if (options_.read_only) return SlaveReply::bus_error(time_for(access, in.size()));
    copy_bytes(memory_.data() + access.offset, in.data(), in.size());
    return SlaveReply::ack(time_for(access, in.size()));
}

// Runs of single cycles: the board answers each cycle of one width alike,
// so a run is one copy.
bool MemoryBoard::read_run(const SlaveAccess& first, std::span<std::byte> out, SlaveReply& reply) {
    if (!answers(first)) return false;
    std::memcpy(out.data(), memory_.data() + first.offset, out.size());
    reply = SlaveReply::ack(run_time(first, out.size()));
    return true;
}

bool MemoryBoard::write_run(const SlaveAccess& first, std::span<const std::byte> in, SlaveReply& reply) {
    if (!answers(first) || options_.read_only) return false;
    std::memcpy(memory_.data() + first.offset, in.data(), in.size());
    reply = SlaveReply::ack(run_time(first, in.size()));
    return true;
}

}  // namespace tarnwick::sim::vme

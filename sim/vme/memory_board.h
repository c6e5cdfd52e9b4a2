// A memory board on the backplane: bytes in shared memory (so that another
// process can map the same memory, a page at a time), answering one window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/memory/shared_memory.h"
#include "sim/vme/slave_window.h"

namespace tarnwick::sim::vme {

struct MemoryOptions {
    std::string name = "memory";
    Space space = Space::A32;
    uint64_t base = 0;
    uint64_t size = 0x1'0000;
    // Codes it answers; default: every single, BLT and MBLT code of the
    // space (User: every user-defined code).
    std::optional<AmSet> ams;
    bool read_only = false;        // writes end with BERR from the board
    Width max_width = Width::D64;  // wider beats go unanswered
    bool unaligned = true;         // two- and three-byte D32-lane transfers
    Nanoseconds latency{0};        // per data beat
    uint8_t fill = 0;              // initial contents
};

class MemoryBoard final : public Slave {
public:
    // Throws std::system_error when the shared memory cannot be made and
    // std::invalid_argument when the window cannot be mapped.
    MemoryBoard(Backplane& bus, MemoryOptions options);
    ~MemoryBoard() override;
    MemoryBoard(const MemoryBoard&) = delete;
    MemoryBoard& operator=(const MemoryBoard&) = delete;

    const MemoryOptions& options() const { return options_; }
    uint64_t size() const { return options_.size; }
    // The board's bytes, in VME address order from the window base.  Direct
    // access bypasses the bus (what a test or a mapping process sees).
    std::span<std::byte> bytes() { return memory_.bytes().first(static_cast<size_t>(options_.size)); }
    // The shared memory behind the bytes (whole pages).
    SharedMemory& memory() { return memory_; }
    // Big-endian value of 1..8 bytes at an offset, as the bus sees it.
    uint64_t peek(uint64_t offset, unsigned size) const;
    void poke(uint64_t offset, unsigned size, uint64_t value);

    // Takes the board off the bus (nothing answers its window) or puts it
    // back; its bytes stay.  What a board on a card that loses power does.
    void set_present(bool present);
    bool present() const { return window_.mapped(); }

    SlaveReply read(const SlaveAccess& access, std::span<std::byte> out) override;
    SlaveReply write(const SlaveAccess& access, std::span<const std::byte> in) override;
    bool read_run(const SlaveAccess& first, std::span<std::byte> out, SlaveReply& reply) override;
    bool write_run(const SlaveAccess& first, std::span<const std::byte> in, SlaveReply& reply) override;

private:
    bool answers(const SlaveAccess& access) const;
    Nanoseconds time_for(const SlaveAccess& access, size_t bytes) const;
    // Bus time of a run of single cycles of access.width over `bytes`.
    Nanoseconds run_time(const SlaveAccess& first, size_t bytes) const {
        return options_.latency * static_cast<int64_t>(bytes / bytes_of(first.width));
    }

    // The board stores only inside bus cycles: page moves hold the cycles off.
    struct CycleLock final : SharedMemory::WriterLock {
        explicit CycleLock(Backplane& bus) : bus(bus) {}
        void lock() override { bus.lock_cycles(); }
        void unlock() override { bus.unlock_cycles(); }
        Backplane& bus;
    };

    MemoryOptions options_;
    SharedMemory memory_;
    CycleLock cycle_lock_;
    WindowPlacement placement_;
    SlaveWindow window_;
};

}  // namespace tarnwick::sim::vme

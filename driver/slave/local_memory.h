#pragma once
// The local memory behind a slave window: chosen by the system (a block
// from the top of the slave RAM, mapped non-cached, or else a DMA common
// buffer one unit longer than needed so that its start can be aligned to the
// unit), or given by the opener (a physical range, checked against the
// slave RAM unless the opener is kernel-mode or offers the bridge's own
// registers, or a start in local I/O space).  A LocalMemory gives itself
// back when the last window and open using it let go of it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "driver/access/access.h"
#include "driver/grammar/request.h"
#include "driver/slave/slave_ram.h"
#include "platform/hal/dma.h"
#include "platform/hal/hal.h"

namespace tarnwick::slave {

class LocalMemory {
public:
    enum class Source {
        slave_ram,      // a block of the slave RAM table, mapped
        common_buffer,  // a DMA common buffer
        mapped,         // physical memory the opener gave, mapped
        io_space,       // a start in local I/O space, used as it is
        none,           // nothing local (the location monitor)
    };

    // give_back runs when the memory goes (the slave RAM block's free).
    LocalMemory(Source source, std::uint64_t physical, std::uint64_t length, bool chosen_by_system,
                std::unique_ptr<hal::IoSpace> view, std::unique_ptr<hal::CommonBuffer> buffer,
                std::function<void()> give_back);
    ~LocalMemory();
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;

    Source source() const { return source_; }
    // Local physical address of the first byte and the bytes behind it.
    std::uint64_t physical() const { return physical_; }
    std::uint64_t length() const { return length_; }
    bool chosen_by_system() const { return chosen_by_system_; }
    bool through_io_space_mapping() const { return source_ == Source::slave_ram || source_ == Source::mapped; }
    // The system-space view: host bytes when the memory is plain RAM.
    std::span<std::byte> bytes() const { return bytes_; }
    // The mapped view (registers: reached through the accessors).
    const hal::IoSpace* view() const { return view_.get(); }
    // The common buffer's logical address and allocated length.
    const hal::CommonBuffer* buffer() const { return buffer_.get(); }
    // Where the memory sits in memory another process can map (empty when
    // there is none): the place of its first byte, and the stretch of that
    // memory that belongs to this local memory (a common buffer's spare
    // bytes belong to it too).
    struct SharedPlace {
        hal::ShareablePages* memory = nullptr;
        std::uint64_t offset = 0;
        std::uint64_t owned_from = 0;
        std::uint64_t owned_to = 0;  // one past the last owned byte
    };
    std::optional<SharedPlace> shared_place() const;

private:
    Source source_;
    std::uint64_t physical_;
    std::uint64_t length_;
    bool chosen_by_system_;
    std::unique_ptr<hal::IoSpace> view_;
    std::unique_ptr<hal::CommonBuffer> buffer_;
    std::function<void()> give_back_;
    std::span<std::byte> bytes_;
};

// What obtaining memory reaches of the driver.
struct MemoryServices {
    hal::Hal& hal;
    hal::DmaAdapter* adapter = nullptr;
    SlaveRamTable& table;
    // Runs the table's operations inside the synchronised call.
    std::function<void(const std::function<void()>&)> synchronised;
};

using MemoryResult = std::variant<std::shared_ptr<LocalMemory>, access::Decision>;

// Memory chosen by the system, `length` bytes aligned to `unit`.
MemoryResult choose_memory(MemoryServices& services, const grammar::SlavePart& part, std::uint64_t length,
                           std::uint64_t unit);

// Memory the opener gave: [base, base + length).  `unchecked` lets a
// kernel-mode opener, or an offer of the bridge's registers, use memory
// outside the slave RAM.  Given slave RAM is taken out of the free table
// while it is offered, so that the system does not hand it out again.
MemoryResult given_memory(MemoryServices& services, const grammar::SlavePart& part, std::uint64_t base,
                          std::uint64_t length, bool unchecked);

}  // namespace tarnwick::slave

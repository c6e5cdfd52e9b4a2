#pragma once
// Slave files (\S\...): local memory offered to the VME bus.  The open
// checks the slave interface's restrictions, finds or allocates the local
// memory, places the VME window (sharing a compatible window another open
// holds, or offering a new one through Vendor_Offer_Slave) and works out the
// caller's address; the first read returns slave_memory_assignments, later
// reads and writes reach the offered memory; the last close of a window
// releases it and the last user of the memory gives it back.
//
//   auto slave = slave::install(dispatch, driver);   // before the driver loads
//
// Caller addresses: a kernel-mode opener (a client inside the daemon) gets
// the memory's system-space address; the daemon cannot map memory into
// another process, so a user-mode opener gets 0 and reaches the memory
// through the file's reads and writes, or maps it itself: the memory is
// granted to it (the dispatch's caller mappings) and the grant's token is
// in the Linux layout of the first read.  The grant covers the whole pages
// holding the offered bytes; they begin (vme_user_offset - vme_low) modulo
// the page size into it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "driver/dispatch/dispatch.h"
#include "driver/grammar/request.h"
#include "driver/mapped/caller_mappings.h"
#include "driver/slave/assignments.h"
#include "driver/slave/local_memory.h"
#include "driver/slave/placement.h"
#include "driver/slave/slave_ram.h"
#include "platform/irp.h"
#include "platform/pool.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::slave {

// A window offered to the bus, shared by the opens that use it; released
// through Vendor_Release_Slave when the last of them closes.
class Window {
public:
    Window(driver::Driver& driver, const grammar::SlavePart& offered, std::shared_ptr<LocalMemory> memory);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const grammar::SlavePart& offered() const { return offered_; }
    std::uint64_t vme_low() const { return offered_.vme_low; }
    std::uint64_t vme_high() const { return offered_.vme_high; }
    const std::shared_ptr<LocalMemory>& memory() const { return memory_; }

private:
    driver::Driver& driver_;
    grammar::SlavePart offered_;  // as the back-end was given it
    std::shared_ptr<LocalMemory> memory_;
};

class SlaveFiles final : public dispatch::KindFiles {
public:
    // `mappings`: where memory is granted to user-mode openers (null: not
    // granted).
    explicit SlaveFiles(driver::Driver& driver, mapped::CallerMappings* mappings = nullptr);
    ~SlaveFiles();
    SlaveFiles(const SlaveFiles&) = delete;
    SlaveFiles& operator=(const SlaveFiles&) = delete;

    bool open(grammar::Request& request, const dispatch::Opener& opener) override;
    void close(grammar::Request& request) override;
    // The first read: slave_memory_assignments; later reads and writes: the
    // offered memory.
    platform::NTSTATUS read(grammar::Request& request, platform::Irp& irp, std::int64_t offset,
                            std::span<std::byte> data) override;
    platform::NTSTATUS write(grammar::Request& request, platform::Irp& irp, std::int64_t offset,
                             std::span<std::byte> data) override;

    // What the first read of an open file returns (none: not a slave file
    // of this module).
    std::optional<SlaveMemoryAssignments> assignments(const void* file_object) const;
    // Distinct windows offered now.
    std::size_t windows() const;
    // The slave RAM table (made from the driver's SlaveRamBase and
    // SlaveRamLength at the first open).
    const SlaveRamTable& slave_ram();

private:
    struct OpenSlave {
        grammar::Request* request = nullptr;
        bool offers_nothing = false;  // X or K
        std::shared_ptr<Window> window;
        std::shared_ptr<LocalMemory> memory;
        std::uint64_t memory_offset = 0;  // first offered byte inside the memory
        std::uint64_t offered_vme = 0;    // VME address of the first offered byte
        std::uint64_t length = 0;         // bytes offered
        std::uint64_t caller_address = 0;
        std::uint64_t caller_mapping = 0;  // grant token (0: none)
        bool assignments_returned = false;
    };
    struct Assigned {
        std::shared_ptr<Window> window;
        std::shared_ptr<LocalMemory> memory;
        std::uint64_t memory_offset = 0;
        std::uint64_t offered_vme = 0;
    };
    using AttemptResult = std::variant<Assigned, access::Decision>;

    SlaveRamTable& table();
    std::vector<WindowView> views_except(const grammar::Request& request) const;
    AttemptResult attempt(grammar::Request& request, grammar::SlavePart& part, bool quiet);
    AttemptResult share(grammar::Request& request, grammar::SlavePart& part, const WindowView& with,
                        std::uint64_t offered_vme, bool quiet);
    // The local memory behind the window: found for the part, or (`chosen`)
    // the memory chosen for it before.
    MemoryResult memory_for(grammar::Request& request, const grammar::SlavePart& part, const Aligned& aligned);
    AttemptResult offer(grammar::Request& request, grammar::SlavePart& part, const Aligned& aligned,
                        std::uint64_t vme_low, bool quiet, std::shared_ptr<LocalMemory> chosen = nullptr);
    void fill_part(grammar::SlavePart& part, const Window& window, std::uint64_t offered_vme,
                   std::uint64_t memory_offset) const;
    platform::NTSTATUS transfer(OpenSlave& file, grammar::Request& request, platform::Irp& irp, std::int64_t offset,
                                std::span<std::byte> data, bool write);
    OpenSlave* find(const void* file_object);

    std::uint64_t grant(const OpenSlave& file, const dispatch::Opener& opener);

    driver::Driver& driver_;
    mapped::CallerMappings* mappings_;
    std::optional<SlaveRamTable> table_;
    platform::PoolChunk table_room_;  // what the table's entries take of the pool
    std::optional<MemoryServices> services_;
    // Opens and closes come one at a time from the dispatch; reads and
    // writes look their file up under this lock.
    mutable std::mutex mutex_;
    std::unordered_map<const void*, OpenSlave> files_;
};

// Installs the slave kind handler on a dispatch (before the driver loads).
// The handler keeps the returned object alive as long as the dispatch.
std::shared_ptr<SlaveFiles> install(dispatch::Dispatch& dispatch, driver::Driver& driver);

}  // namespace tarnwick::slave

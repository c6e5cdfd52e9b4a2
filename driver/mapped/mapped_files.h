#pragma once
// Mapped files (\V\...): a master window the caller uses directly.  The
// bridge back-end opens the window (Vendor_Open_Master, called by the
// dispatch); this module makes it reachable for the opener, answers reads
// with the mapping information record, runs block moves written to the
// file and slides the window over the range at a bank select.
//
//   auto mapped = mapped::install(dispatch, driver);   // before the driver loads
//
// Caller addresses: a client inside the daemon (kernel-mode opener) gets
// the window's host address when the machine offers the window's memory
// directly, else 0 and reaches the window through block moves.  The daemon
// cannot map into another process, so a user-mode opener gets a grant in
// the dispatch's caller mappings: its token is in the file's record (Linux
// layout), the caller address stays 0, and the caller's library maps the
// memory itself through the daemon's mapping socket.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "driver/dispatch/dispatch.h"
#include "driver/grammar/request.h"
#include "driver/mapped/mapping_record.h"
#include "platform/hal/machine.h"
#include "platform/irp.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::mapped {

// Messages of mapped files.
inline constexpr std::string_view kMemoryNotMapped = "Memory not mapped. NT Error Code = %xh";

class MappedFiles final : public dispatch::KindFiles {
public:
    MappedFiles(dispatch::Dispatch& dispatch, driver::Driver& driver);
    MappedFiles(const MappedFiles&) = delete;
    MappedFiles& operator=(const MappedFiles&) = delete;

    bool open(grammar::Request& request, const dispatch::Opener& opener) override;
    void close(grammar::Request& request) override;
    // The mapping information record.
    platform::NTSTATUS read(grammar::Request& request, platform::Irp& irp, std::int64_t offset,
                            std::span<std::byte> data) override;
    // A list of block moves.
    platform::NTSTATUS write(grammar::Request& request, platform::Irp& irp, std::int64_t offset,
                             std::span<std::byte> data) override;
    // The bank select.
    platform::NTSTATUS device_control(grammar::Request& request, platform::Irp& irp) override;

    // The record a read of the file returns now.
    MappingInfo info(const grammar::Request& request);
    // Open mapped files of this module.
    std::size_t files() const;

private:
    struct OpenMapped {
        dispatch::Opener opener;
        std::uint64_t token = 0;  // the caller mapping granted now (0: none)
        // Block moves and bank switches of the file run one at a time: a
        // switch replaces the kernel view a move is using.
        std::mutex lock;
    };

    std::shared_ptr<OpenMapped> find(const grammar::Request& request) const;
    // Makes the open window reachable for the opener; false after reporting.
    bool map_window(grammar::Request& request, OpenMapped& file);
    void unmap_window(grammar::Request& request, OpenMapped& file);
    // True when the opener may reach every byte of the pages a grant of the
    // window's view exposes; reports the refusal otherwise.
    bool may_reach_pages(const grammar::Request& request, const hal::RamView& view);
    std::uint32_t widest_cycle();
    void advance(const grammar::Request& request, platform::Irp& irp, std::int64_t offset, std::uint64_t n);

    dispatch::Dispatch& dispatch_;
    driver::Driver& driver_;
    mutable std::mutex mutex_;
    std::unordered_map<const void*, std::shared_ptr<OpenMapped>> files_;
};

// Installs the mapped kind handler on a dispatch (before the driver loads).
// The handler keeps the returned object alive as long as the dispatch.
std::shared_ptr<MappedFiles> install(dispatch::Dispatch& dispatch, driver::Driver& driver);

}  // namespace tarnwick::mapped

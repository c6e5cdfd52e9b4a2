#pragma once
// Kernel C files: the kind handler of interrupt-processing names with C or
// P ("\I\C", "\I\P"; a name with neither letter is P).  Each open gets its
// own ProgramFile; K opens (kernel clients' interrupt callbacks) get none
// and answer reads and writes with STATUS_INVALID_DEVICE_REQUEST.
//
//   auto programs = tarnwick::programs::install(dispatch, driver, *events, settings);
//   // keep it as long as the driver, after the event core it uses

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "driver/dispatch/dispatch.h"
#include "driver/events/events.h"
#include "driver/programs/program_settings.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::programs {

class ProgramFile;

class Programs final : public dispatch::KindFiles {
public:
    Programs(dispatch::Dispatch& dispatch, driver::Driver& driver, events::InterruptGenerator& generator,
             ProgramSettings settings);
    // Unplugs the kind; programs still open are stopped and closed.
    ~Programs();
    Programs(const Programs&) = delete;
    Programs& operator=(const Programs&) = delete;

    bool open(grammar::Request& record, const dispatch::Opener& opener) override;
    // The program stops (in C mode text that never ran runs first).
    void before_close(grammar::Request& record) override;
    void close(grammar::Request& record) override;
    platform::NTSTATUS read(grammar::Request& record, platform::Irp& irp, std::int64_t offset,
                            std::span<std::byte> data) override;
    platform::NTSTATUS write(grammar::Request& record, platform::Irp& irp, std::int64_t offset,
                             std::span<std::byte> data) override;

    // Kernel C files open now, and those whose program thread runs.
    std::size_t open_files() const;
    std::size_t running() const;

private:
    std::shared_ptr<ProgramFile> find(const void* file_object) const;

    dispatch::Dispatch& dispatch_;
    driver::Driver& driver_;
    events::InterruptGenerator& generator_;
    ProgramSettings settings_;
    mutable std::mutex mutex_;
    std::unordered_map<const void*, std::shared_ptr<ProgramFile>> files_;
};

// Makes the Kernel C files' handler and plugs it into the dispatch.
std::unique_ptr<Programs> install(dispatch::Dispatch& dispatch, driver::Driver& driver, events::Events& events,
                                  ProgramSettings settings);

}  // namespace tarnwick::programs

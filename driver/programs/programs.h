#pragma once
// Kernel C files: the kind handler of interrupt-processing names with C or
// P ("\I\C", "\I\P"; a name with neither letter is P).  Each open gets its
// own ProgramFile; K opens (kernel clients' interrupt callbacks, only for
// kernel-mode openers) get a KernelHandlerFile.
//
//   auto programs = tarnwick::programs::install(dispatch, driver, *events, settings);
//   // keep it as long as the driver, after the event core it uses

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "driver/dispatch/dispatch.h"
#include "driver/events/events.h"
#include "driver/programs/kernel_handler_file.h"
#include "driver/programs/machine_access.h"
#include "driver/programs/program_services.h"
#include "driver/programs/program_settings.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::programs {

class ProgramFile;

class Programs final : public dispatch::KindFiles {
public:
    Programs(dispatch::Dispatch& dispatch, driver::Driver& driver, events::Events& events, ProgramSettings settings);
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
    // "\I\K" files open now.
    std::size_t handler_files() const;

private:
    std::shared_ptr<ProgramFile> find(const void* file_object) const;
    std::shared_ptr<KernelHandlerFile> find_handler(const void* file_object) const;

    dispatch::Dispatch& dispatch_;
    driver::Driver& driver_;
    MachineAccess machine_;
    std::atomic<std::int64_t> timer_ticks_{0};
    ProgramServices services_;
    ProgramSettings settings_;
    mutable std::mutex mutex_;
    std::unordered_map<const void*, std::shared_ptr<ProgramFile>> files_;
    std::unordered_map<const void*, std::shared_ptr<KernelHandlerFile>> handler_files_;
};

// Makes the Kernel C files' handler and plugs it into the dispatch.
std::unique_ptr<Programs> install(dispatch::Dispatch& dispatch, driver::Driver& driver, events::Events& events,
                                  ProgramSettings settings);

}  // namespace tarnwick::programs

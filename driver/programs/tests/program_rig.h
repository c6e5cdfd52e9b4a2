#pragma once
// Kernel C files on a loaded driver: the test system (virtual clock, manual
// DPC queue) with the event core and the Kernel C files installed, and
// requests sent by hand so that they may stay pending while the test goes
// on.  A test waits for a request's completion, which the program thread,
// a DPC or a cancel gives, never for a time.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/events/events.h"
#include "driver/programs/debug_records.h"
#include "driver/programs/programs.h"
#include "driver/transfer/tests/test_system.h"
#include "platform/irp.h"

namespace tarnwick::programs::testing {

// A request sent by hand and its completion.
class Io {
public:
    Io() = default;
    Io(std::shared_ptr<platform::Irp> irp, std::shared_ptr<struct IoState> state);
    bool done() const;
    // Waits until the request completed (false: not within a minute, which
    // only a fault explains).
    bool wait() const;
    platform::NTSTATUS status() const;
    std::uint64_t bytes() const;
    // The bytes the request moved, as text (reads).
    std::string text() const;
    std::vector<std::uint8_t> data() const;
    platform::Irp& irp() { return *irp_; }
    bool cancel() { return irp_->cancel(); }

private:
    std::shared_ptr<platform::Irp> irp_;
    std::shared_ptr<struct IoState> state_;
};

class ProgramRig {
public:
    // includes: where #include looks (default: the checkout's include files).
    explicit ProgramRig(transfer::testing::SystemOptions options = {},
                        std::filesystem::path includes = TARNWICK_KERNELC_INCLUDE_DIR);
    // On a test system of another rig (a bridge board's, say).
    explicit ProgramRig(transfer::testing::TestSystem& system);
    ~ProgramRig();

    std::shared_ptr<platform::FileObject> open(std::string_view name = "\\I\\P", transfer::testing::User who = {},
                                               bool kernel = false);
    Io send(const std::shared_ptr<platform::FileObject>& file, platform::MajorFunction major, std::int64_t offset,
            std::vector<std::byte> bytes);
    Io read(const std::shared_ptr<platform::FileObject>& file, std::size_t length, std::int64_t offset = 0);
    Io write(const std::shared_ptr<platform::FileObject>& file, std::string_view data, std::int64_t offset = 0);
    // The text and then a Ctrl-Z, as clients submit a program.
    void submit(const std::shared_ptr<platform::FileObject>& file, std::string_view text);
    // Standard output up to the end of file.
    std::string output(const std::shared_ptr<platform::FileObject>& file);

    // A debug command: a read of `reply` bytes at the debug offset, then the
    // record.  The read is returned (it may still be pending: a watch).
    Io command(const std::shared_ptr<platform::FileObject>& file, std::int32_t code, std::int32_t argument = 0,
               std::string_view text = {}, std::size_t reply = kStatusBlockSize);
    StatusFields status(const std::shared_ptr<platform::FileObject>& file);
    void close(std::shared_ptr<platform::FileObject>& file);

    // Reports the driver made, without their header (taken under a lock:
    // the program thread reports).
    std::vector<std::string> reports();
    void advance(std::int64_t units) { sys->kernel.advance_and_run(units); }

    std::filesystem::path files_dir;
    std::unique_ptr<transfer::testing::TestSystem> own_system;
    transfer::testing::TestSystem* sys;
    std::unique_ptr<events::Events> events;
    std::unique_ptr<Programs> programs;

private:
    void install(std::filesystem::path includes);

    std::mutex reports_mutex_;
    std::vector<std::string> reports_;
    int listener_ = 0;
};

// The status block's fields, decoded the way a debugger reads them.
StatusFields decode_status(std::span<const std::uint8_t> block);

}  // namespace tarnwick::programs::testing

#pragma once
// One Kernel C file (an "\I\C" or "\I\P" open): its program text, the
// program thread, the console, the debug channel and the interrupt
// generator keys.  Bytes written at offset 0.. are the program text until
// the console starts (the first read, or the first start), standard input
// afterwards; reads there are standard output.  Each file has an engine
// and a host of its own: programs of different files share no state.
//
//   offset 0x60000000 exactly        debug channel (debug_channel.h)
//   offsets 0x50000000..0x5FFFFFFF   generator keys (generator_keys.h)
//   any other offset                 program text / console

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "driver/dispatch/dispatch.h"
#include "driver/events/interrupt_generator.h"
#include "driver/kernelc/engine/engine.h"
#include "driver/programs/console.h"
#include "driver/programs/debug_channel.h"
#include "driver/programs/generator_keys.h"
#include "driver/programs/program_settings.h"
#include "driver/programs/program_text.h"
#include "driver/programs/run_control.h"
#include "platform/irp.h"
#include "platform/thread.h"

namespace tarnwick::programs {

class ProgramHost;

// The source the driver's reports about Kernel C files name.
inline constexpr std::string_view kReportSource = "cinit";

class ProgramFile {
public:
    // report: the C option (error terminations go to the log, and text
    // written but never started runs at close).
    ProgramFile(driver::Driver& driver, events::InterruptGenerator& generator, const ProgramSettings& settings,
                bool report, const dispatch::Opener& opener);
    ~ProgramFile();
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    platform::NTSTATUS read(platform::Irp& irp, std::int64_t offset, std::span<std::byte> data);
    platform::NTSTATUS write(platform::Irp& irp, std::int64_t offset, std::span<std::byte> data);

    // Before the close, outside the dispatch's open lock: in C mode, text
    // that never ran runs now (up to 10 seconds); then the program is
    // stopped and its thread has ended.  Bounded: every wait of a program
    // ends on a stop.
    void finish();
    // The close: everything pending completes, the generators go.
    void close();

    // ---- for the debug channel
    // The start of the program thread (by Ctrl-Z, the first standard-output
    // read, debug commands 0, 7 and 8, or the close in C mode); on a running
    // program it only sets the single-step mode and resumes it.
    void start(bool single_step);
    void request_stop();
    StatusFields status() const;
    void clear_error() { error_ = 0; }
    // Name of include file `index`, empty for the program text.
    std::string file_name(int index) const;
    bool main_executing() const { return main_executing_.load(); }
    bool running() const { return running_.load(); }
    RunControl& run_control() { return run_; }
    Console& console() { return console_; }

private:
    friend class ProgramHost;

    platform::NTSTATUS write_text(platform::Irp& irp, const FilePosition& at, std::span<std::byte> data);
    void thread_body();
    void report_end(const kernelc::RunResult& r);
    void set_inspector(kernelc::Inspector* inspector);
    void serve_watch();
    void set_thread_priority(int level);

    driver::Driver& driver_;
    const bool report_;
    const bool synchronous_;
    std::unique_ptr<ProgramHost> host_;
    std::unique_ptr<kernelc::Engine> engine_;
    Console console_;
    RunControl run_;
    DebugChannel debug_;
    GeneratorKeys keys_;

    std::mutex text_mutex_;  // the text, the start steps and the end of a run
    ProgramText text_;
    std::string running_text_;  // the text the running program was started with
    std::atomic<bool> console_started_{false};
    std::uint32_t start_count_ = 0;
    bool closing_ = false;
    std::unique_ptr<platform::SystemThread> thread_;
    std::atomic<platform::SystemThread*> self_{nullptr};  // the running program thread
    std::atomic<bool> running_{false};
    std::atomic<bool> main_executing_{false};
    std::atomic<std::int32_t> exit_code_{0};
    std::atomic<std::int32_t> error_{0};

    mutable std::mutex names_mutex_;
    std::vector<std::string> include_files_;   // of the current or last run
    int error_file_index_ = 0;                 // where the last error was,
    std::string error_file_;                   // also before main ran
    kernelc::Inspector* inspector_ = nullptr;  // the program thread's own
};

}  // namespace tarnwick::programs

#pragma once
// The debug channel of a Kernel C file, at byte offset 0x60000000: the
// debugger reads there (the read stays pending), writes one command record
// there, and the read completes with the command's reply.
//
// A watch is answered by the program thread at its next statement or in
// the pause loop.  The read it answers stays pending meanwhile (the command
// write completes at once, so nobody waits inside a dispatch routine); it
// completes with "??Execution thread not responding." after a second
// without an answer.  Each watch carries a sequence number: an answer that
// comes after the time-out, or after the read went, is dropped, so the
// program thread never writes into a finished request.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "driver/kernelc/engine/host.h"
#include "driver/programs/console.h"
#include "driver/programs/debug_records.h"
#include "platform/dpc.h"
#include "platform/irp.h"
#include "platform/spinlock.h"
#include "platform/timer.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::programs {

class ProgramFile;

class DebugChannel {
public:
    // How long a watch waits for the program thread (100 x 10 ms).
    static constexpr std::int64_t kWatchWait = 10'000'000;

    DebugChannel(ProgramFile& file, driver::Driver& driver);
    ~DebugChannel();
    DebugChannel(const DebugChannel&) = delete;
    DebugChannel& operator=(const DebugChannel&) = delete;

    // Dispatch routines for the debug offset.
    platform::NTSTATUS read(platform::Irp& irp, const FilePosition& at, std::span<std::byte> data);
    platform::NTSTATUS write(platform::Irp& irp, std::span<std::byte> data);

    // The program thread: answers a pending watch with the inspector of the
    // running program.
    void serve_watch(kernelc::Inspector& inspector);
    // The program ended: a watch still waiting is not answered.
    void run_ended();
    // The file closes: the pending read is cancelled, the time-out stops.
    void close();

private:
    struct Reply;

    void execute(const DebugCommand& command, std::shared_ptr<Reply> reply);
    void post_watch(const DebugCommand& command, std::shared_ptr<Reply> reply);
    void watch_timed_out();
    // Completes a reply with bytes (cut to its space) or with text (cut so
    // that the last byte copied is a NUL).
    void complete(const std::shared_ptr<Reply>& reply, std::span<const std::uint8_t> bytes);
    void complete_text(const std::shared_ptr<Reply>& reply, std::string_view text);

    ProgramFile& file_;
    driver::Driver& driver_;
    platform::SpinLock lock_;
    // Under lock_.
    std::shared_ptr<Reply> pending_;  // the read the next command answers
    std::uint64_t watch_sequence_ = 0;
    bool watch_outstanding_ = false;
    std::string watch_expression_;
    std::shared_ptr<Reply> watch_reply_;
    bool closed_ = false;
    // The program thread's answer: the context's own buffer, tagged with the
    // watch it answers.
    std::string answer_;
    std::uint64_t answer_sequence_ = 0;
    // The timer goes first (cancelled), then its DPC (waited for).
    std::unique_ptr<platform::Dpc> timer_dpc_;
    platform::Timer timer_;
};

}  // namespace tarnwick::programs

#pragma once
// Run control of a Kernel C program for its debugger: the statement hook
// (pausing, single steps, step over, breakpoints, stop requests), the
// pause loop and the breakpoint table.  The debugger's commands change the
// flags from the client's thread; the program thread reads them before
// every statement.  A stop request is seen at every statement, also inside
// a function stepped over and inside event handlers, so that a close always
// ends its program.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "driver/kernelc/front/errors.h"
#include "platform/event.h"

namespace tarnwick::programs {

using kernelc::Position;

class RunControl {
public:
    static constexpr std::size_t kBreakpoints = 25;

    explicit RunControl(platform::Dispatcher& dispatcher);

    // ---- the program thread
    // Before each statement at `at`; serve runs the debugger's pending
    // watch.  True when the run must end (a stop request).
    bool statement_hook(const Position& at, const std::function<void()>& serve);
    // Entry to and return from a program function (step over lets the
    // callee's statements pass).
    void call_boundary(bool entering);
    // While a watch is evaluated its statements reach no debugger.
    void set_serving_watch(bool serving) { serving_watch_ = serving; }
    // Event handlers of the program run without the debugger.
    void set_in_event_handler(bool inside) { in_handler_ = inside; }

    // ---- the debugger (any thread)
    // The start steps that concern the debugger: single-step mode as given,
    // not paused, the pause count cleared.
    void resume(bool single_step);
    // A new run: no stop request, first statement not seen, no last pause line.
    void run_starting();
    // A run that ended while single-stepping leaves stepping off.
    void run_ended();
    void request_stop();
    void request_break();
    void request_step_over();
    // 1 done (also when present / absent already), 0 the table is full.
    int set_breakpoint(std::int32_t line);
    int clear_breakpoint(std::int32_t line);
    void clear_breakpoints();
    // A watch was posted: the pause loop serves it at once.
    void wake() { wake_.set(); }
    // Waits t 100-ns units, less when a stop is requested.
    void sleep(std::int64_t t) { stopped_.wait(platform::Timeout::relative(t)); }

    bool stop_requested() const { return stop_.load(); }
    bool paused() const { return paused_.load(); }
    std::uint32_t pause_count() const { return pause_count_.load(); }
    std::int32_t pause_line() const { return pause_line_.load(); }
    // Where the program stands (the statement about to run).
    Position position() const { return {file_.load(), line_.load()}; }
    void set_position(Position at) {
        file_ = at.file_index;
        line_ = at.line;
    }

private:
    void pause(std::int32_t line, const std::function<void()>& serve);
    bool at_breakpoint(std::int32_t line);

    platform::Event wake_;
    platform::Event stopped_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> break_{false};
    std::atomic<bool> single_step_{false};
    std::atomic<bool> paused_{false};
    std::atomic<std::int32_t> step_over_{0};
    std::atomic<std::uint32_t> pause_count_{0};
    std::atomic<std::int32_t> pause_line_{0};
    std::atomic<int> file_{0};
    std::atomic<int> line_{0};
    std::atomic<std::size_t> breakpoint_count_{0};
    std::mutex breakpoints_mutex_;
    std::array<std::int32_t, kBreakpoints> breakpoints_{};
    // The program thread's own.
    bool first_seen_ = false;
    bool serving_watch_ = false;
    bool in_handler_ = false;
    int step_over_depth_ = 0;
    std::vector<bool> counted_calls_;  // per active call: did it raise the depth?
};

}  // namespace tarnwick::programs

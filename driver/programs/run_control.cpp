#include "driver/programs/run_control.h"

#include <algorithm>

namespace tarnwick::programs {

RunControl::RunControl(platform::Dispatcher& dispatcher)
    : wake_(dispatcher, platform::EventType::Notification), stopped_(dispatcher, platform::EventType::Notification) {}

bool RunControl::statement_hook(const Position& at, const std::function<void()>& serve) {
    if (stop_) return true;
    if (serving_watch_ || in_handler_) return false;
    set_position(at);
    if (step_over_depth_ != 0) return false;
    if (step_over_.exchange(0) != 0) single_step_ = true;
    if (!first_seen_) {
        // The first statement of a run never pauses.
        first_seen_ = true;
        return stop_;
    }
    const bool attention = break_ || single_step_ || breakpoint_count_ > 0;
    if (attention && at.file_index == 0) {
        if (single_step_) {
            if (at.line != pause_line_) pause(at.line, serve);
        } else if (break_ || at_breakpoint(at.line)) {
            single_step_ = true;
            pause(at.line, serve);
            break_ = false;
        }
    }
    serve();
    return stop_;
}

void RunControl::pause(std::int32_t line, const std::function<void()>& serve) {
    pause_line_ = line;
    ++pause_count_;
    paused_ = true;
    while (!stop_) {
        wake_.reset();
        serve();
        if (!paused_ || in_handler_) break;
        wake_.wait();
    }
    paused_ = false;
}

void RunControl::call_boundary(bool entering) {
    if (entering) {
        const bool counted = step_over_ != 0;
        counted_calls_.push_back(counted);
        if (counted) ++step_over_depth_;
        return;
    }
    if (counted_calls_.empty()) return;
    if (counted_calls_.back()) --step_over_depth_;
    counted_calls_.pop_back();
}

void RunControl::resume(bool single_step) {
    single_step_ = single_step;
    pause_count_ = 0;
    paused_ = false;
    wake_.set();
}

void RunControl::run_starting() {
    stop_ = false;
    stopped_.reset();
    first_seen_ = false;
    pause_line_ = 0;
    step_over_depth_ = 0;
    counted_calls_.clear();
}

void RunControl::run_ended() {
    if (!single_step_) return;
    single_step_ = false;
    step_over_ = 0;
    stop_ = false;
    stopped_.reset();
    pause_line_ = 0;
}

void RunControl::request_stop() {
    stop_ = true;
    stopped_.set();
    wake_.set();
}

void RunControl::request_break() { break_ = true; }

void RunControl::request_step_over() { step_over_ = 1; }

bool RunControl::at_breakpoint(std::int32_t line) {
    std::lock_guard lock(breakpoints_mutex_);
    return std::find(breakpoints_.begin(), breakpoints_.end(), line) != breakpoints_.end();
}

int RunControl::set_breakpoint(std::int32_t line) {
    if (line == 0) return 1;  // 0 marks a free slot
    std::lock_guard lock(breakpoints_mutex_);
    if (std::find(breakpoints_.begin(), breakpoints_.end(), line) != breakpoints_.end()) return 1;
    const auto free = std::find(breakpoints_.begin(), breakpoints_.end(), 0);
    if (free == breakpoints_.end()) return 0;
    *free = line;
    ++breakpoint_count_;
    return 1;
}

int RunControl::clear_breakpoint(std::int32_t line) {
    if (line == 0) return 1;
    std::lock_guard lock(breakpoints_mutex_);
    const auto at = std::find(breakpoints_.begin(), breakpoints_.end(), line);
    if (at != breakpoints_.end()) {
        *at = 0;
        --breakpoint_count_;
    }
    return 1;
}

void RunControl::clear_breakpoints() {
    std::lock_guard lock(breakpoints_mutex_);
    breakpoints_.fill(0);
    breakpoint_count_ = 0;
}

}  // namespace tarnwick::programs

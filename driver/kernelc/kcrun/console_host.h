// kcrun's host: the program's console on standard input and output; files,
// include files, messages and the status ring come from the library's
// sandbox host.  A run may be bounded by a statement count and a time
// limit: either ends it as a stop would.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "library/sandbox_host.h"

namespace tarnwick::kernelc {

class ConsoleHost final : public library::SandboxHost {
public:
    // in: the descriptor console input is read from.
    ConsoleHost(int in, std::FILE* out) : in_(in), out_(out) {}

    // A run executes at most max_statements statements (0: no limit) and ends
    // at the time limit, counted from this call.
    void set_bounds(std::uint64_t max_statements, std::optional<std::chrono::milliseconds> time_limit);
    // Which bound ended the run, if any.
    enum class Ended { no, statements, time };
    Ended ended() const { return ended_; }

    int console_write(std::span<const std::uint8_t> bytes) override;
    int console_getc() override;
    void console_flush_output() override { std::fflush(out_); }
    bool hook_active() const override { return bounded_; }
    bool statement_hook(const Position&) override;
    std::int64_t perf_counter() override;
    std::int64_t perf_frequency() override { return 1000000000; }

private:
    bool past_deadline();

    int in_;
    std::FILE* out_;
    std::vector<std::uint8_t> input_;
    std::size_t input_at_ = 0;
    bool input_ended_ = false;
    bool bounded_ = false;
    bool limit_statements_ = false;
    std::uint64_t statements_left_ = 0;  // statements the run may still execute
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    Ended ended_ = Ended::no;
};

}  // namespace tarnwick::kernelc

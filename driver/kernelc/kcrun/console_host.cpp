#include "console_host.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tarnwick::kernelc {

void ConsoleHost::set_bounds(std::uint64_t max_statements, std::optional<std::chrono::milliseconds> time_limit) {
    limit_statements_ = max_statements != 0;
    statements_left_ = max_statements;
    if (time_limit) deadline_ = std::chrono::steady_clock::now() + *time_limit;
    bounded_ = max_statements != 0 || time_limit.has_value();
}

bool ConsoleHost::past_deadline() {
    if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) ended_ = Ended::time;
    return ended_ == Ended::time;
}

bool ConsoleHost::statement_hook(const Position&) {
    if (ended_ != Ended::no) return true;
    if (limit_statements_ && statements_left_-- == 0) {
        ended_ = Ended::statements;
        return true;
    }
    return past_deadline();
}

int ConsoleHost::console_write(std::span<const std::uint8_t> bytes) {
    std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), out_);
    return n == 0 && !bytes.empty() ? -1 : int(n);
}

int ConsoleHost::console_getc() {
    if (input_at_ < input_.size()) return input_[input_at_++];
    if (input_ended_) return -1;
    // Output written so far appears before the program waits for input.
    std::fflush(out_);
    for (;;) {
        if (deadline_) {
            // Waits in slices, so that the time limit also ends a run that waits
            // for input; the program sees the end of its input.
            if (past_deadline()) return -1;
            pollfd p{in_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
            const int r = ::poll(&p, 1, int(std::min<std::int64_t>(std::max<std::int64_t>(left.count(), 1), 100)));
            if (r == 0 || (r < 0 && errno == EINTR)) continue;
        }
        input_.resize(4096);
        const ssize_t n = ::read(in_, input_.data(), input_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            input_.clear();
            input_ended_ = true;
            return -1;
        }
        input_.resize(std::size_t(n));
        input_at_ = 1;
        return input_[0];
    }
}

std::int64_t ConsoleHost::perf_counter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace tarnwick::kernelc

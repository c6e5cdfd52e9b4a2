#pragma once
// The driver's most recent reports as the daemon logged them (one line
// each), numbered, for `tarnwick status`: like the kernel's message buffer,
// reading it takes nothing away (the status ring is the service's to drain).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "driver/logging/error_reporter.h"

namespace tarnwick::daemon {

class ReportHistory {
public:
    struct Line {
        std::uint64_t number;  // from 1, in the order reported
        std::string text;
    };

    ReportHistory(driver::ErrorReporter& reporter, std::size_t keep = 1000);
    ~ReportHistory();
    ReportHistory(const ReportHistory&) = delete;
    ReportHistory& operator=(const ReportHistory&) = delete;

    // The kept lines numbered above `after` (every kept line for 0).
    std::vector<Line> since(std::uint64_t after) const;
    // Waits until a line numbered above `after` exists or the time is up.
    void wait_for_more(std::uint64_t after, std::chrono::milliseconds limit) const;

private:
    driver::ErrorReporter& reporter_;
    std::size_t keep_;
    int handle_;
    mutable std::mutex mutex_;
    mutable std::condition_variable more_;
    std::deque<Line> lines_;
    std::uint64_t last_ = 0;
};

}  // namespace tarnwick::daemon

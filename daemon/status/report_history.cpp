#include "daemon/status/report_history.h"

#include "daemon/console_log.h"

namespace tarnwick::daemon {

ReportHistory::ReportHistory(driver::ErrorReporter& reporter, std::size_t keep) : reporter_(reporter), keep_(keep) {
    handle_ = reporter_.add_listener([this](const driver::Report& report) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back({++last_, ConsoleLog::line_of(report)});
            if (lines_.size() > keep_) lines_.pop_front();
        }
        more_.notify_all();
    });
}

ReportHistory::~ReportHistory() { reporter_.remove_listener(handle_); }

std::vector<ReportHistory::Line> ReportHistory::since(std::uint64_t after) const {
    std::lock_guard lock(mutex_);
    std::vector<Line> out;
    for (const Line& line : lines_)
        if (line.number > after) out.push_back(line);
    return out;
}

void ReportHistory::wait_for_more(std::uint64_t after, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    more_.wait_for(lock, limit, [&] { return last_ > after; });
}

}  // namespace tarnwick::daemon

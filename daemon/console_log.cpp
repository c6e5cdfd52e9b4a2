#include "daemon/console_log.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace tarnwick::daemon {
namespace {
// Shared by every ConsoleLog, since stderr and the syslog connection belong to the whole process.
std::mutex g_write_mutex;
}

ConsoleLog::ConsoleLog(driver::ErrorReporter& reporter, LogSink sink) : reporter_(reporter), sink_(sink) {
    if (sink_ == LogSink::stderr_and_syslog) ::openlog("tarnwickd", LOG_PID, LOG_DAEMON);
    handle_ = reporter_.add_listener([this](const driver::Report& r) {
        // Client-caused reports are notices; load-time and system errors warnings.
        write(r.flags & driver::kReportRingBit ? LOG_NOTICE : LOG_WARNING, line_of(r));
    });
}

ConsoleLog::~ConsoleLog() {
    reporter_.remove_listener(handle_);
    if (sink_ == LogSink::stderr_and_syslog) ::closelog();
}

// "A\r\n    B" gives "A B"; line breaks at the very start leave no blank.
std::string ConsoleLog::line_of(const driver::Report& report) {
    std::u16string folded;
    for (std::size_t i = 0; i < report.text.size(); ++i) {
        const char16_t c = report.text[i];
        if (c == u'\r') continue;
        if (c == u'\n') {
            // "\r\n    " after the header becomes one blank.
            while (i + 1 < report.text.size() && report.text[i + 1] == u' ') ++i;
            if (!folded.empty() && folded.back() != u' ') folded.push_back(u' ');
            continue;
        }
        folded.push_back(c);
    }
    return driver::to_utf8(folded);
}

void ConsoleLog::info(const std::string& line) { write(LOG_INFO, line); }
void ConsoleLog::error(const std::string& line) { write(LOG_ERR, line); }

void ConsoleLog::write(int priority, const std::string& line) {
    std::lock_guard lock(g_write_mutex);
    if (sink_ == LogSink::journal)
        std::fprintf(stderr, "<%d>%s\n", priority, line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (sink_ == LogSink::stderr_and_syslog) ::syslog(priority, "%s", line.c_str());
}

}  // namespace tarnwick::daemon

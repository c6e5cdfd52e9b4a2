#pragma once
// Where tarnwickd writes what the driver's error reporter says: stderr, with
// a copy through syslog when stderr is a file or a pipe.  When stderr is the
// journal itself each line goes once, led by the "<N>" priority prefix the
// journal reads.

#include <string>

#include "driver/logging/error_reporter.h"

namespace tarnwick::daemon {

enum class LogSink {
    stderr_only,        // a terminal (or a test's pipe)
    journal,            // stderr is the journal
    stderr_and_syslog,  // stderr is a file or pipe; syslog keeps a copy
};

class ConsoleLog {
public:
    ConsoleLog(driver::ErrorReporter& reporter, LogSink sink);
    ~ConsoleLog();
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    // Lines the daemon writes about itself.
    void info(const std::string& line);
    void error(const std::string& line);

    // A report as one line: the text with its line breaks and indent folded.
    static std::string line_of(const driver::Report& report);

private:
    void write(int priority, const std::string& line);

    driver::ErrorReporter& reporter_;
    LogSink sink_;
    int handle_;
};

}  // namespace tarnwick::daemon

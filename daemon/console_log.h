#pragma once
// Where tarnwickd writes what the driver's error reporter says: stderr, and
// syslog as well when stderr is not a terminal (a service manager's log).

#include <string>

#include "driver/logging/error_reporter.h"

namespace tarnwick::daemon {

class ConsoleLog {
public:
    ConsoleLog(driver::ErrorReporter& reporter, bool use_syslog);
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
    bool syslog_;
    int handle_;
};

}  // namespace tarnwick::daemon

#pragma once
// A ReportSink that hands messages to the driver's error reporter.

#include "driver/backends/common/report_sink.h"
#include "driver/logging/error_reporter.h"

namespace tarnwick::backends {

inline ReportSink reporter_sink(driver::ErrorReporter& reporter) {
    return [&reporter](std::uint32_t flags, std::string_view file, int line, std::string_view message) {
        reporter.report(file, line, flags, "%s", message);
    };
}

}  // namespace tarnwick::backends

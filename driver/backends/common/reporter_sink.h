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

// Reports through the error reporter of a back-end's context, when it has
// one (a back-end run by a test may have none).
#define TW_BACKEND_REPORT(ctx, flags, ...)                                    \
    do {                                                                      \
        if ((ctx).reporter) TW_REPORT(*(ctx).reporter, (flags), __VA_ARGS__); \
    } while (0)

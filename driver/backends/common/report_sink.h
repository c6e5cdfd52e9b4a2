#pragma once
// Where the back-end services send their messages: the driver's error
// reporter, reached through a callable so these services need nothing of the
// driver core.  reporter_sink.h adapts the error reporter itself.

#include <cstdint>
#include <functional>
#include <string_view>

namespace tarnwick::backends {

// (report flags, source file, line, message text)
using ReportSink = std::function<void(std::uint32_t flags, std::string_view file, int line, std::string_view message)>;

// Load-time and system errors: to the event log.
inline constexpr std::uint32_t kReportSystemError = 0xB0000000u;

}  // namespace tarnwick::backends

#define TW_SINK_REPORT(sink, flags, message)                      \
    do {                                                          \
        if (sink) (sink)((flags), __FILE__, __LINE__, (message)); \
    } while (0)

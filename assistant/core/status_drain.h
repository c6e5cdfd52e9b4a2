#pragma once
// Drains the driver's status strings into the local operations log (the
// window program's wake command).  Each string is an 8-byte header (text
// length, kind, a 4-byte tag) and its text:
//
//   kind >= 1  a log line (UTF-16): "time- text" at the top of the log
//   kind 0     a command line Kernel C asked to start (8-bit text)
//   kind < 0   a Kernel C program message (8-bit text), shown as it stands
//
// A command line is started only when its tag says it came from a local
// program of an allowed user: bytes 4-7 of the header hold that user's uid
// plus one (0: no local origin known, as from a network share).  It is
// started with an argument vector, never through a shell.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "assistant/core/launcher.h"
#include "assistant/core/log_document.h"
#include "assistant/core/reporter.h"
#include "assistant/core/service_device.h"

namespace tarnwick::assistant {

inline constexpr std::size_t kStatusTextLimit = 1024;  // longer strings are shown cut
inline constexpr std::size_t kStatusTextCut = 512;
inline constexpr std::size_t kLogLineLimit = 572;  // bytes of a log line's text
inline constexpr std::size_t kLaunchArgumentLimit = 99;
inline constexpr std::size_t kProgramNameLimit = 255;

struct LaunchPolicy {
    std::set<std::uint32_t> allowed_uids;  // default: the assistant's own user
    static LaunchPolicy own_user();
};

struct DrainResult {
    bool noteworthy = false;  // a log line or a launch arrived: bring the log up
    std::size_t strings = 0;
};

// "%Y\%m\%d %H:%M:%S" of the local time now.
std::string log_time_now();

// Splits a launch command line at blanks (at most 99 arguments).
std::vector<std::string> split_command_line(std::string_view text);

DrainResult drain_status_strings(StatusSource& source, LogDocument& log, Reporter& reporter, Launcher& launcher,
                                 const LaunchPolicy& policy, const std::function<std::string()>& now = log_time_now);

}  // namespace tarnwick::assistant

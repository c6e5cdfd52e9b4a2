#pragma once
// The error reporter: the one routine every driver message goes through.  It
// formats "Tarnwick(<source>,<line>): " and the message into UTF-16 text of at
// most 254 units and sends it, by the report flags, to the event log and/or
// the status ring.  Listeners (the daemon's console and syslog) see every
// report whatever its destination.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "driver/logging/report_format.h"
#include "driver/logging/status_ring.h"

namespace tarnwick::driver {

// Report flag bits.
inline constexpr std::uint32_t kReportAlways = 1u << 31;
inline constexpr std::uint32_t kReportEventLogBit = 1u << 29;
inline constexpr std::uint32_t kReportRingBit = 1u << 26;
// Destination bits: when none of 26, 28, 29 and 30 is given, 29 is assumed.
inline constexpr std::uint32_t kReportDestinationBits = (1u << 26) | (7u << 28);

// The two flag words the driver uses.
inline constexpr std::uint32_t kReportToEventLog = 0xB0000000u;  // load-time and system errors
inline constexpr std::uint32_t kReportToRing = 0x94000000u;      // caused by a client request

inline constexpr std::size_t kMaxReportUnits = 254;

// One event log entry as the error log packet lays it out: a 48-byte fixed
// part, then the string (at most 51 units and a terminating zero), 152 bytes
// at most in all.
struct EventLogEntry {
    static constexpr std::uint16_t kStringOffset = 0x30;
    static constexpr std::uint32_t kErrorCode = 0x80070001u;
    static constexpr std::uint32_t kFinalStatus = 0x40000018u;
    static constexpr std::size_t kMaxBytes = 152;
    static constexpr std::size_t kMaxTextUnits = (kMaxBytes - kStringOffset) / 2 - 1;

    std::int64_t device_offset = 0;  // the reporting line number
    std::u16string text;             // "<source>,<line>): <message>", cut to 51 units

    // The packet bytes, little-endian.
    std::vector<std::uint8_t> encode() const;
};

struct Report {
    std::string_view source;  // file name without its path
    int line = 0;
    std::uint32_t flags = 0;
    std::u16string text;  // the whole formatted text, header included
    bool to_event_log = false;
    bool to_ring = false;
};

class ErrorReporter {
public:
    struct Hooks {
        // True when the caller runs above DISPATCH_LEVEL (no event log there).
        std::function<bool()> above_dispatch;
        // Writes an event log entry; false when no entry could be allocated.
        std::function<bool(const EventLogEntry&)> write_event_log;
        // Runs the routine inside the driver's synchronised call.
        std::function<void(const std::function<void()>&)> synchronised;
        // Called after a status string went into the ring (queues the wake-up).
        std::function<void()> ring_written;
    };

    ErrorReporter() = default;
    explicit ErrorReporter(Hooks hooks) : hooks_(std::move(hooks)) {}

    void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // The ring reports go to; none drops them (as when it could not be made).
    void set_ring(StatusRing* ring) { ring_ = ring; }
    // Ring reports are queued only once the driver is ready.
    void set_ready(bool ready) { ready_ = ready; }
    bool ready() const { return ready_.load(); }

    using Listener = std::function<void(const Report&)>;
    // Returns a handle for remove_listener.
    int add_listener(Listener listener);
    void remove_listener(int handle);

    template <typename... A>
    std::uint8_t report(std::string_view source_file, int line, std::uint32_t flags, std::string_view format,
                        const A&... args) {
        const std::array<ReportArg, sizeof...(A)> list{ReportArg(args)...};
        return report_args(source_file, line, flags, format, list);
    }
    std::uint8_t report_args(std::string_view source_file, int line, std::uint32_t flags, std::string_view format,
                             ReportArgs args);

    // Writes UTF-16 text as a log-line status string (kind = length + 2).
    void write_ring_text(std::u16string_view text);

    // Formats the text a report carries (header and message), at most 254 units.
    static std::u16string format_text(std::string_view source, int line, std::uint32_t flags, std::string_view format,
                                      ReportArgs args);
    static std::string_view source_name(std::string_view path);

private:
    Hooks hooks_;
    StatusRing* ring_ = nullptr;
    std::atomic<bool> ready_{false};
    std::mutex listeners_mutex_;
    std::vector<std::pair<int, Listener>> listeners_;
    int next_listener_ = 1;
};

}  // namespace tarnwick::driver

// Reports with the calling source file and line.
#define TW_REPORT(reporter, flags, ...) (reporter).report(__FILE__, __LINE__, (flags), __VA_ARGS__)

// The system event log: error log entries written by drivers.  Each entry
// goes to syslog (when enabled) and is kept in memory so that tests and
// diagnostics can read what was logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace tarnwick::platform {

// One entry, with the fields a kernel error log packet carries.
struct EventLogEntry {
    std::string source;  // the driver that wrote it ("Tarnwick")
    std::uint8_t major_function = 0;
    std::uint8_t retry_count = 0;
    std::uint16_t event_category = 0;
    std::uint32_t error_code = 0;  // the message number (the event id)
    std::uint32_t unique_value = 0;
    NTSTATUS final_status = STATUS_SUCCESS;
    std::uint32_t sequence_number = 0;
    std::uint32_t io_control_code = 0;
    std::int64_t device_offset = 0;
    std::vector<std::u16string> strings;  // insertion strings %2, %3, ...
    std::vector<std::uint8_t> dump_data;
};

class EventLog {
public:
    // The largest entry a driver may allocate, in bytes (header, dump data and
    // strings with their terminators).
    static constexpr std::size_t kMaximumEntrySize = 152;
    // Size of the fixed part of an entry (the strings of an entry without
    // dump data start here).
    static constexpr std::size_t kEntryHeaderSize = 0x30;

    // syslog: also send every entry to syslog (LOG_DAEMON), under ident.
    explicit EventLog(bool syslog = false, std::string ident = "tarnwickd");
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // IoAllocateErrorLogEntry: an empty entry of entry_size bytes for source,
    // or nothing when entry_size is above kMaximumEntrySize or below the
    // header size, or when allocation failure is being simulated.
    std::optional<EventLogEntry> allocate_entry(std::string source, std::size_t entry_size);
    // The bytes an entry takes (header, dump data, UTF-16 strings and their
    // terminators).
    static std::size_t entry_size(const EventLogEntry& entry);

    // IoWriteErrorLogEntry: keeps the entry and sends its text to syslog.
    void write(EventLogEntry entry);

    // The message text for error_code, "%1" standing for the source and
    // "%2".. for the strings ("\r\n" at the end is dropped in the rendering).
    void register_message(std::uint32_t error_code, std::u16string text);
    // The entry as the event viewer would show it (UTF-8); without a message
    // the source, code, status and strings.
    std::string render(const EventLogEntry& entry) const;

    std::vector<EventLogEntry> entries() const;
    std::vector<std::string> rendered() const;
    void clear();
    // Tests: make allocate_entry fail.
    void simulate_allocation_failure(bool fail);

private:
    std::string ident_;
    bool syslog_;
    bool fail_ = false;
    mutable std::mutex mutex_;
    std::vector<EventLogEntry> entries_;
    std::map<std::uint32_t, std::u16string> messages_;
};

}  // namespace tarnwick::platform

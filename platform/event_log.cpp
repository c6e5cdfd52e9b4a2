#include "platform/event_log.h"

#include <syslog.h>

#include <cstdio>

#include "platform/text.h"

namespace tarnwick::platform {

EventLog::EventLog(bool syslog, std::string ident) : ident_(std::move(ident)), syslog_(syslog) {
    if (syslog_) ::openlog(ident_.c_str(), LOG_PID, LOG_DAEMON);
}

std::optional<EventLogEntry> EventLog::allocate_entry(std::string source, std::size_t entry_size) {
    std::lock_guard lock(mutex_);
    if (fail_ || entry_size > kMaximumEntrySize || entry_size < kEntryHeaderSize) return std::nullopt;
    EventLogEntry entry;
    entry.source = std::move(source);
    return entry;
}

std::size_t EventLog::entry_size(const EventLogEntry& entry) {
    std::size_t size = kEntryHeaderSize + entry.dump_data.size();
    for (const auto& s : entry.strings) size += (s.size() + 1) * sizeof(char16_t);
    return size;
}

void EventLog::write(EventLogEntry entry) {
    const std::string text = render(entry);
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    if (syslog_) ::syslog(LOG_ERR, "%s", text.c_str());
}

void EventLog::register_message(std::uint32_t error_code, std::u16string text) {
    std::lock_guard lock(mutex_);
    messages_[error_code] = std::move(text);
}

std::string EventLog::render(const EventLogEntry& entry) const {
    std::u16string message;
    {
        std::lock_guard lock(mutex_);
        auto it = messages_.find(entry.error_code);
        if (it != messages_.end()) message = it->second;
    }
    std::string out;
    if (message.empty()) {
        char head[96];
        std::snprintf(head, sizeof head, "%s: event %08X, status %08X", entry.source.c_str(),
                      static_cast<unsigned>(entry.error_code), static_cast<unsigned>(entry.final_status));
        out = head;
        for (const auto& s : entry.strings) out += ", " + utf16_to_utf8(s);
        return out;
    }
    // Insert %1 (the source) and %2.. (the strings); "%%" is a percent sign.
    const std::string text = utf16_to_utf8(message);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        std::size_t j = i + 1;
        unsigned n = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') n = n * 10 + static_cast<unsigned>(text[j++] - '0');
        if (j == i + 1) {
            out += text[j] == '%' ? "%" : text.substr(i, 2);
            i = j;
            continue;
        }
        if (n == 1) {
            out += entry.source;
        } else if (n >= 2 && n - 2 < entry.strings.size()) {
            out += utf16_to_utf8(entry.strings[n - 2]);
        }
        i = j - 1;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::vector<EventLogEntry> EventLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> EventLog::rendered() const {
    std::vector<std::string> out;
    for (const auto& e : entries()) out.push_back(render(e));
    return out;
}

void EventLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void EventLog::simulate_allocation_failure(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

}  // namespace tarnwick::platform

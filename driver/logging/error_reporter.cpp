#include "driver/logging/error_reporter.h"

#include <algorithm>

#include "platform/le_fields.h"

namespace tarnwick::driver {
namespace {

// Length of the product word and the opening parenthesis that the event log
// entry leaves out.
constexpr std::size_t kEventLogSkip = 9;

}  // namespace

std::vector<std::uint8_t> EventLogEntry::encode() const {
    const std::size_t units = std::min(text.size(), kMaxTextUnits);
    std::vector<std::uint8_t> out(kStringOffset + 2 * (units + 1), 0);
    // 0 major function, 1 retry count, 2 dump data size: all zero.
    platform::put_le16(out, 4, 1);              // number of strings
    platform::put_le16(out, 6, kStringOffset);  // string offset
    platform::put_le16(out, 8, 0);              // event category
    platform::put_le32(out, 0x0C, kErrorCode);
    platform::put_le32(out, 0x10, 0);  // unique error value
    platform::put_le32(out, 0x14, kFinalStatus);
    platform::put_le32(out, 0x18, 0);  // sequence number
    platform::put_le32(out, 0x1C, 0);  // I/O control code
    const auto offset = static_cast<std::uint64_t>(device_offset);
    platform::put_le32(out, 0x20, static_cast<std::uint32_t>(offset));
    platform::put_le32(out, 0x24, static_cast<std::uint32_t>(offset >> 32));
    // 0x28..0x2F: the (empty) dump data word and alignment.
    for (std::size_t i = 0; i < units; ++i) platform::put_le16(out, kStringOffset + 2 * i, text[i]);
    return out;
}

// Cuts after the last separator of either kind, so driver/load/filter_attach.cpp gives
// filter_attach.cpp. The result is a view into path and must not outlive it.
std::string_view ErrorReporter::source_name(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::u16string ErrorReporter::format_text(std::string_view source, int line, std::uint32_t flags,
                                          std::string_view format, ReportArgs args) {
    std::u16string text;
    const std::array<ReportArg, 2> header_args{ReportArg(source), ReportArg(line)};
    // The calls below append to the same text and the limit counts its total length, so a long
    // source name leaves less room for the message.
    format_report(text, "Tarnwick(%s,%d): ", header_args, kMaxReportUnits);
    if (flags & kReportRingBit) format_report(text, "\r\n    ", {}, kMaxReportUnits);
    format_report(text, format, args, kMaxReportUnits);
    return text;
}

int ErrorReporter::add_listener(Listener listener) {
    std::lock_guard lock(listeners_mutex_);
    const int handle = next_listener_++;
    listeners_.emplace_back(handle, std::move(listener));
    return handle;
}

void ErrorReporter::remove_listener(int handle) {
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(listeners_, [handle](const auto& l) { return l.first == handle; });
}

void ErrorReporter::write_ring_text(std::u16string_view text) {
    if (!ring_ || !ready_) return;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    // Ten units make 20 bytes and kind 22; a full report of 254 units gives 510, which fits 16
    // bits.
    const auto kind = static_cast<std::int16_t>(bytes.size() + 2);
    // Captures locals by reference, so the synchronised hook has to run it before returning.
    auto write = [&] { ring_->write(kind, bytes); };
    if (hooks_.synchronised)
        hooks_.synchronised(write);
    else
        write();
    if (hooks_.ring_written) hooks_.ring_written();
}

std::uint8_t ErrorReporter::report_args(std::string_view source_file, int line, std::uint32_t flags,
                                        std::string_view format, ReportArgs args) {
    Report r;
    r.source = source_name(source_file);
    r.line = line;
    r.flags = flags;
    r.text = format_text(r.source, line, flags, format, args);

    if ((flags & kReportDestinationBits) == 0) flags |= kReportEventLogBit;
    bool to_log = (flags & kReportEventLogBit) != 0;
    bool to_ring = (flags & kReportRingBit) != 0;
    // No event log above DISPATCH_LEVEL: the ring takes the text instead.
    if (to_log && hooks_.above_dispatch && hooks_.above_dispatch()) {
        to_log = false;
        to_ring = true;
    }
    if (to_log) {
        EventLogEntry entry;
        entry.device_offset = line;
        const std::u16string_view body = std::u16string_view(r.text).substr(std::min(kEventLogSkip, r.text.size()));
        entry.text = std::u16string(body.substr(0, EventLogEntry::kMaxTextUnits));
        const bool written = hooks_.write_event_log && hooks_.write_event_log(entry);
        if (!written) {
            to_log = false;
            to_ring = true;
        }
    }
    if (to_ring) write_ring_text(r.text);

    r.to_event_log = to_log;
    r.to_ring = to_ring;
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& l : listeners_) listeners.push_back(l.second);
    }
    for (const auto& l : listeners) l(r);
    return 0;
}

}  // namespace tarnwick::driver

// Options of event names (H: a read completes when the event occurs).
#include <algorithm>
#include <array>
#include <cstdint>

#include "driver/grammar/messages.h"
#include "driver/grammar/parse.h"
#include "driver/grammar/parser_common.h"

namespace tarnwick::grammar {

namespace {

using A = MessageArg;

constexpr std::int32_t kHighestEvent = 17;
// The timer is also the highest event number, so it passes the range check and then has its
// interval checked after the loop.
constexpr std::int32_t kTimerEvent = 17;
constexpr std::int32_t kMaxTimeout = 100000000;  // 10 s in 100 ns units

// The four messages of a key: nothing after it, no "(", no digits, no ")".
struct KeyMessages {
    std::string_view missing, open, digits, close;
};

constexpr KeyMessages kEventKey{msg::event_missing, msg::event_open, msg::event_digits, msg::event_close};
constexpr KeyMessages kLowKey{msg::low_missing, msg::low_open, msg::low_digits, msg::low_close};
constexpr KeyMessages kHighKey{msg::high_missing, msg::high_open, msg::high_digits, msg::high_close};
constexpr KeyMessages kMessageKey{msg::message_missing, msg::message_open, msg::message_digits, msg::message_close};
constexpr KeyMessages kTimeoutKey{msg::timeout_missing, msg::timeout_open, msg::timeout_digits, msg::timeout_close};

// "(" optional "-" decimal digits ")"; the value keeps the low 32 bits.
bool key_value(Cursor& c, ParseHooks& hooks, const KeyMessages& m, std::int32_t& value) {
    if (c.at_end()) {
        report_message(hooks, m.missing, {A::ch('\0')});
        return false;
    }
    if (!c.accept('(')) {
        report_message(hooks, m.open, {A::ch(c.peek())});
        return false;
    }
    const bool negative = c.accept('-');
    std::uint64_t magnitude = 0;
    if (!scan_dec64(c, magnitude)) {
        report_message(hooks, m.digits, {A::ch(c.peek())});
        return false;
    }
    if (!c.accept(')')) {
        report_message(hooks, m.close, {A::ch(c.peek())});
        return false;
    }
    const std::uint64_t v = negative ? std::uint64_t{0} - magnitude : magnitude;
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
}

}  // namespace

bool parse_event(Request& request, ParseHooks& hooks) {
    Cursor c(option_text(request.name()));
    EventPart e{};
    while (!c.at_end()) {
        const char key = c.take();
        switch (key) {
            case ' ': break;
            case 'I':
                if (!key_value(c, hooks, kEventKey, e.event)) return false;
                if (e.event < 1 || e.event > kHighestEvent) {
                    report_message(hooks, msg::event_range, {A::sig(kHighestEvent)});
                    return false;
                }
                break;
            case 'L':
                if (!key_value(c, hooks, kLowKey, e.low_limit)) return false;
                if (e.low_limit < 0) {
                    report_message(hooks, msg::low_negative, {A::sig(e.low_limit)});
                    return false;
                }
                break;
            case 'H':
                if (!key_value(c, hooks, kHighKey, e.high_limit)) return false;
                break;
            case 'M': {
                std::int32_t number = 0;
                if (!key_value(c, hooks, kMessageKey, number)) return false;
                e.window_message = static_cast<std::uint32_t>(number);
                e.window_message_given = true;
                break;
            }
            case 'T':
                if (!key_value(c, hooks, kTimeoutKey, e.timeout)) return false;
                e.timeout_given = true;
                break;
            case 'W': e.wait_on_open = true; break;
            case 'R': e.manual_rearm = true; break;
            default: return false;  // unknown letters refuse the open without a message
        }
    }

    if (e.event == kTimerEvent) {
        // The timer's interval must be at least one clock tick, and never 0.
        const std::int32_t tick = std::max<std::int32_t>(hooks.clock_increment(), 1);
        if (e.low_limit < tick) {
            report_message(hooks, msg::timer_resolution, {A::sig(tick)});
            return false;
        }
    }
    if (!e.timeout_given || e.timeout > kMaxTimeout) e.timeout = kMaxTimeout;

    request.truncate_name(name_without_extension(request.name()));
    request.kind = RequestKind::event;
    request.vdrive_kind = static_cast<std::uint8_t>(RequestKind::event);
    request.vdrive_file_size = kEventFileSize;
    request.part = e;
    return true;
}

}  // namespace tarnwick::grammar

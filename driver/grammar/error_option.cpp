#include "driver/grammar/messages.h"
#include "driver/grammar/parser_common.h"
#include "driver/grammar/request.h"

namespace tarnwick::grammar {

bool parse_error_option(Cursor& cursor, ParseHooks& hooks, std::string_view letters_message,
                        std::uint8_t& error_handling, std::uint32_t& window_message) {
    using A = MessageArg;
    if (!cursor.accept('(')) {
        report_message(hooks, msg::errors_open, {A::ch(cursor.peek())});
        return false;
    }
    std::uint8_t bits = error_handling;
    std::uint32_t number = window_message;
    bool any = false;
    for (bool more = true; more;) {
        switch (cursor.peek()) {
            case 'N':
                bits = 0;
                number = 0;
                break;
            case 'S': bits |= kErrorLogStop; break;
            case 'A': bits |= kErrorDeviceData; break;
            case 'M':
                cursor.take();
                if (!scan_dec32(cursor, number)) {
                    report_message(hooks, msg::errors_message_number, {A::ch(cursor.peek())});
                    return false;
                }
                bits |= kErrorWindowMessage;
                any = true;
                continue;
            default: more = false; continue;
        }
        cursor.take();
        any = true;
    }
    if (!any) {
        report_message(hooks, letters_message, {A::ch(cursor.peek())});
        return false;
    }
    if (!cursor.accept(')')) {
        report_message(hooks, msg::errors_close, {A::ch(cursor.peek())});
        return false;
    }
    error_handling = bits;
    window_message = number;
    return true;
}

}  // namespace tarnwick::grammar

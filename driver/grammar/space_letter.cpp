#include "driver/grammar/messages.h"
#include "driver/grammar/parser_common.h"

namespace tarnwick::grammar {

bool parse_space_letter(Cursor& cursor, ParseHooks& hooks, std::string_view unknown_message, VmeSpace& space,
                        std::uint32_t& user_am) {
    const char x = cursor.take();
    switch (x) {
        case 'I': space = VmeSpace::a16; return true;
        case 'S': space = VmeSpace::a24; return true;
        case 'E': space = VmeSpace::a32; return true;
        case '6': space = VmeSpace::a64; return true;
        case 'C': space = VmeSpace::cr_csr; return true;
        case 'U':
            space = VmeSpace::user_am;
            if (!scan_bracketed32(cursor, user_am)) {
                report_message(hooks, msg::user_am_code);
                return false;
            }
            return true;
        default: report_message(hooks, unknown_message, {MessageArg::ch(x)}); return false;
    }
}

}  // namespace tarnwick::grammar

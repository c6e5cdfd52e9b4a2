// Options of interrupt-processing names (I: kernel handler or Kernel C).
#include "driver/grammar/messages.h"
#include "driver/grammar/parse.h"
#include "driver/grammar/parser_common.h"

namespace tarnwick::grammar {

bool parse_interrupt(Request& request, ParseHooks& hooks) {
    Cursor c(option_text(request.name()));
    InterruptPart part{};
    while (!c.at_end()) {
        switch (c.take()) {
            case ' ': break;
            case 'C': part.report = true; break;
            case 'P': part.report = false; break;
            case 'K':
                // Direct interrupt callbacks run inside the driver: kernel openers only.
                if (!request.kernel_opener) {
                    report_message(hooks, msg::kernel_only_handler);
                    return false;
                }
                part.kernel_handler = true;
                break;
            default: return false;  // unknown letters refuse the open without a message
        }
    }
    request.truncate_name(name_without_extension(request.name()));
    request.kind = RequestKind::interrupt_processing;
    request.vdrive_kind = static_cast<std::uint8_t>(RequestKind::interrupt_processing);
    request.vdrive_file_size = kInterruptFileSize;
    request.part = part;
    return true;
}

}  // namespace tarnwick::grammar

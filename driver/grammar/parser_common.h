// Pieces shared by the option parsers.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/grammar/cursor.h"
#include "driver/grammar/hooks.h"
#include "driver/grammar/report.h"
#include "driver/grammar/request.h"

namespace tarnwick::grammar {

// The option text of a "\X\options" name: from the fourth character up to
// the first ".", which starts an ignored extension.
inline std::string_view option_text(std::string_view name) {
    const std::string_view options = name.size() > 3 ? name.substr(3) : std::string_view{};
    return options.substr(0, options.find('.'));
}

// Length of the name the record keeps: cut at the first ".".
inline std::size_t name_without_extension(std::string_view name) {
    const auto dot = name.find('.');
    return dot == std::string_view::npos ? name.size() : dot;
}

// The space letter after "s" of master and slave names (I, S, E, 6, C, and
// U followed by a bracketed address modifier).  On an unknown letter reports
// `unknown_message` with it; the cursor stands after the "s".
bool parse_space_letter(Cursor& cursor, ParseHooks& hooks, std::string_view unknown_message, VmeSpace& space,
                        std::uint32_t& user_am);

// The "e(...)" option of master and slave names: N clears, S log, A device
// data error, M and decimal digits a window message.  The cursor stands after
// the "e".
bool parse_error_option(Cursor& cursor, ParseHooks& hooks, std::string_view letters_message,
                        std::uint8_t& error_handling, std::uint32_t& window_message);

}  // namespace tarnwick::grammar

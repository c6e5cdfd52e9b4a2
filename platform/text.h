// Text helpers shared by the platform: UTF-8 / UTF-16 conversion (names and
// registry strings are UTF-8 in this code base, UTF-16 where a record or a
// file format carries 16-bit units) and the case-insensitive comparison
// that object and registry names use.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

// Invalid input sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// ASCII case folding (names of objects, devices and registry keys).
char ascii_upper(char c);
std::string ascii_upper(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
// Strict weak order, ignoring ASCII case.
bool iless(std::string_view a, std::string_view b);

struct ILess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return iless(a, b); }
};

}  // namespace tarnwick::platform

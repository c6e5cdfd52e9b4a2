// Formatting and reporting of parser messages.  Formatting writes into a
// fixed buffer: no allocation even on the failure path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "driver/grammar/hooks.h"

namespace tarnwick::grammar {

// One argument of a message: a character (%c), an integer (%d, %lx, %x) or a
// string (%s).
struct MessageArg {
    enum class Kind { character, integer, string } kind;
    std::uint64_t number = 0;
    std::string_view text{};

    static MessageArg ch(char c) { return {Kind::character, static_cast<unsigned char>(c), {}}; }
    static MessageArg num(std::uint64_t v) { return {Kind::integer, v, {}}; }
    static MessageArg sig(std::int32_t v) {
        return {Kind::integer, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), {}};
    }
    static MessageArg str(std::string_view s) { return {Kind::string, 0, s}; }
};

// The reporter keeps at most 254 characters of a text; the buffer holds that.
inline constexpr std::size_t kMaxMessageLength = 254;

// Expands `format` into `out` and returns the length written (cut at the
// buffer's size).  %c writes the character itself (code 0 included), %d a
// signed 32-bit decimal, %lx and %x the number in upper-case hexadecimal, %s
// the string; arguments are taken in order; a missing argument prints
// nothing.
std::size_t format_message(std::span<char> out, std::string_view format, std::span<const MessageArg> args);

// Formats and reports one message with the status-ring flags; the source
// name and line are those of the caller.
// (The compiler built-ins give the caller's file and line with GCC and clang
// alike.)
void report_message(ParseHooks& hooks, std::string_view format, std::initializer_list<MessageArg> args = {},
                    const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace tarnwick::grammar

// Character classes, numbers and escapes shared by the preprocessor (for
// #if) and the tokeniser.  Internal to the front end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick::kernelc::front::lex {

// Blank space inside a line: space and tab, carriage return (lines of text
// files written with CR LF), form feed, vertical tab, and the bytes 0x89 and
// 0x8C, which old program editors wrote as blanks.
constexpr bool is_blank(char c) {
    switch (static_cast<unsigned char>(c)) {
        case ' ':
        case '\t':
        case '\r':
        case '\f':
        case '\v':
        case 0x89:
        case 0x8C: return true;
        default: return false;
    }
}
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ident_start(char c) { return is_alpha(c) || c == '_'; }
constexpr bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }

// Length of the identifier (letters, digits, "_") starting at `at`.
std::size_t ident_length(std::string_view text, std::size_t at);

enum class NumberKind { int32, long32, int64, float64, invalid };

struct Number {
    NumberKind kind = NumberKind::invalid;
    std::int64_t value = 0;  // integers (int32 and long32 sign-extended from their 32 bits)
    std::uint64_t bits = 0;  // float64: the IEEE double bit pattern
    std::size_t length = 0;  // characters used
};

// Scans the number at `at` (a digit, or "." followed by a digit).  Floating
// constants: digits, ".", digits, an exponent with optional sign; an "f" or
// "l" suffix is accepted.  Integers: decimal, octal after "0", hexadecimal
// after "0x"; suffix "l" (long), "i64" (64 bits), "u" accepted and ignored.
// A malformed number (no hex digits, 8 or 9 in octal, letters glued on, a
// value beyond 64 bits) is `invalid`, with `length` covering the bad run.
Number scan_number(std::string_view text, std::size_t at);

struct Char {
    std::uint8_t value = 0;
    std::size_t length = 0;  // characters used (1 without backslash)
};

// One character of a character constant or string literal at `at` (which
// must be inside `text`), through the escape rules: \b \f \n \r \t \a \v,
// one to three decimal digits read as octal (the value stops at an 8 or 9,
// all digits are used), \x with one or two hexadecimal digits, any other
// character stands for itself.
Char scan_char(std::string_view text, std::size_t at);

}  // namespace tarnwick::kernelc::front::lex

#include "front/lex.h"

#include <bit>
#include <charconv>
#include <limits>
#include <system_error>

namespace tarnwick::kernelc::front::lex {

namespace {

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool at_char(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }
bool lower_is(std::string_view text, std::size_t at, char c) { return at < text.size() && (text[at] | 0x20) == c; }

// A number that overflowed or underflowed the double range: which way?
// The decimal magnitude is the position of the first significant digit
// relative to the point, plus the exponent.
bool overflows(std::string_view digits) {
    long magnitude = 0;
    bool seen_point = false;
    bool significant = false;
    std::size_t i = 0;
    for (; i < digits.size() && (is_digit(digits[i]) || digits[i] == '.'); ++i) {
        if (digits[i] == '.') {
            seen_point = true;
        } else if (!significant) {
            if (digits[i] != '0') {
                significant = true;
                if (!seen_point) magnitude = 1;
            } else if (seen_point) {
                --magnitude;
            }
        } else if (!seen_point) {
            ++magnitude;
        }
    }
    if (!significant) return false;
    if (i < digits.size()) {  // exponent
        ++i;
        bool negative = false;
        if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
        long exponent = 0;
        for (; i < digits.size() && is_digit(digits[i]); ++i) {
            if (exponent < 100000) exponent = exponent * 10 + (digits[i] - '0');
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude > 0;
}

Number scan_float(std::string_view text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (at_char(text, i, '.')) {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
    }
    if (lower_is(text, i, 'e')) {
        std::size_t j = i + 1;
        if (at_char(text, j, '+') || at_char(text, j, '-')) ++j;
        if (j < text.size() && is_digit(text[j])) {
            while (j < text.size() && is_digit(text[j])) ++j;
            i = j;
        }
    }
    const std::string_view digits = text.substr(at, i - at);
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    Number n;
    if (ec == std::errc::result_out_of_range) {
        value = overflows(digits) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{} || ptr != digits.data() + digits.size()) {
        n.length = i - at;
        return n;
    }
    if (lower_is(text, i, 'f') || lower_is(text, i, 'l')) ++i;
    n.length = i - at;
    if (i < text.size() && is_word(text[i])) {
        while (i < text.size() && is_word(text[i])) ++i;
        n.length = i - at;
        return n;
    }
    n.kind = NumberKind::float64;
    n.bits = std::bit_cast<std::uint64_t>(value);
    return n;
}

}  // namespace

std::size_t ident_length(std::string_view text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && is_word(text[i])) ++i;
    return i - at;
}

Number scan_number(std::string_view text, std::size_t at) {
    // Floating when the digit run goes on with ".", "e" or "E".
    std::size_t run = at;
    while (run < text.size() && is_digit(text[run])) ++run;
    const bool hex = run == at + 1 && text[at] == '0' && lower_is(text, run, 'x');
    if (!hex && (at_char(text, run, '.') || lower_is(text, run, 'e'))) return scan_float(text, at);

    Number n;
    std::size_t i = at;
    std::uint64_t value = 0;
    bool bad = false;
    const auto accumulate = [&](unsigned base, unsigned digit) {
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) bad = true;
        value = value * base + digit;
    };
    if (hex) {
        i += 2;
        const std::size_t first = i;
        for (int d; i < text.size() && (d = hex_value(text[i])) >= 0; ++i) accumulate(16, static_cast<unsigned>(d));
        if (i == first) bad = true;
    } else if (text[at] == '0') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            if (text[i] > '7') bad = true;
            accumulate(8, static_cast<unsigned>(text[i] - '0'));
        }
    } else {
        for (; i < text.size() && is_digit(text[i]); ++i) accumulate(10, static_cast<unsigned>(text[i] - '0'));
    }

    bool long_suffix = false;
    bool i64_suffix = false;
    bool unsigned_suffix = false;
    for (bool more = true; more;) {
        more = false;
        if (!i64_suffix && lower_is(text, i, 'i') && at_char(text, i + 1, '6') && at_char(text, i + 2, '4')) {
            i += 3;
            i64_suffix = more = true;
        } else if (!long_suffix && lower_is(text, i, 'l')) {
            ++i;
            long_suffix = more = true;
        } else if (lower_is(text, i, 'u')) {
            ++i;
            unsigned_suffix = more = true;
        }
    }
    if (i < text.size() && is_word(text[i])) {
        bad = true;
        while (i < text.size() && is_word(text[i])) ++i;
    }
    n.length = i - at;
    if (bad) return n;

    constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t kI32 = std::numeric_limits<std::int32_t>::max();
    const auto as32 = [](std::uint64_t v) {
        return static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    };
    // A decimal constant takes the first type that holds its value, as in C:
    // int or long up to 2147483647, then __int64.  Octal and hexadecimal
    // constants, and decimal ones marked unsigned, are 32-bit patterns up to
    // 0xFFFFFFFF.
    const bool pattern = hex || text[at] == '0' || unsigned_suffix;
    if (i64_suffix || value > kU32 || (!pattern && value > kI32)) {
        n.kind = NumberKind::int64;
        n.value = static_cast<std::int64_t>(value);
    } else if (long_suffix) {
        n.kind = NumberKind::long32;
        n.value = as32(value);
    } else {
        n.kind = NumberKind::int32;
        n.value = as32(value);
    }
    return n;
}

Char scan_char(std::string_view text, std::size_t at) {
    if (text[at] != '\\' || at + 1 >= text.size()) return {static_cast<std::uint8_t>(text[at]), 1};
    const char c = text[at + 1];
    switch (c) {
        case 'b': return {8, 2};
        case 'f': return {12, 2};
        case 'n': return {10, 2};
        case 'r': return {13, 2};
        case 't': return {9, 2};
        case 'a': return {7, 2};
        case 'v': return {11, 2};
        default: break;
    }
    if (is_digit(c)) {
        std::size_t i = at + 1;
        unsigned value = 0;
        bool octal = true;
        for (int taken = 0; taken < 3 && i < text.size() && is_digit(text[i]); ++taken, ++i) {
            if (text[i] > '7') octal = false;  // the value ends at an 8 or 9; the digits are still used
            if (octal) value = value * 8 + static_cast<unsigned>(text[i] - '0');
        }
        return {static_cast<std::uint8_t>(value), i - at};
    }
    if (c == 'x' && at + 2 < text.size() && hex_value(text[at + 2]) >= 0) {
        unsigned value = static_cast<unsigned>(hex_value(text[at + 2]));
        std::size_t i = at + 3;
        if (i < text.size() && hex_value(text[i]) >= 0)
            value = value * 16 + static_cast<unsigned>(hex_value(text[i++]));
        return {static_cast<std::uint8_t>(value), i - at};
    }
    return {static_cast<std::uint8_t>(c), 2};
}

}  // namespace tarnwick::kernelc::front::lex

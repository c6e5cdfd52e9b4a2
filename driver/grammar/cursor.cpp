#include "driver/grammar/cursor.h"

namespace tarnwick::grammar {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int dec_digit(char c) { return (c >= '0' && c <= '9') ? c - '0' : -1; }

template <int (*Digit)(char), std::uint64_t Radix>
bool scan(Cursor& cursor, std::uint64_t& value) {
    if (Digit(cursor.peek()) < 0) return false;
    std::uint64_t v = 0;
    for (int d = Digit(cursor.peek()); d >= 0; d = Digit(cursor.peek())) {
        v = v * Radix + static_cast<std::uint64_t>(d);
        cursor.take();
    }
    value = v;
    return true;
}

}  // namespace

bool scan_hex64(Cursor& cursor, std::uint64_t& value) { return scan<hex_digit, 16>(cursor, value); }
bool scan_dec64(Cursor& cursor, std::uint64_t& value) { return scan<dec_digit, 10>(cursor, value); }

bool scan_hex32(Cursor& cursor, std::uint32_t& value) {
    std::uint64_t v = 0;
    if (!scan_hex64(cursor, v)) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool scan_dec32(Cursor& cursor, std::uint32_t& value) {
    std::uint64_t v = 0;
    if (!scan_dec64(cursor, v)) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool scan_number64(Cursor& cursor, bool decimal, std::uint64_t& value) {
    return decimal ? scan_dec64(cursor, value) : scan_hex64(cursor, value);
}

bool scan_bracketed64(Cursor& cursor, std::uint64_t& value) {
    const char open = cursor.peek();
    if (open != '(' && open != '{') return false;
    cursor.take();
    const bool decimal = open == '{';
    std::uint64_t v = 0;
    if (!scan_number64(cursor, decimal, v)) return false;
    if (!cursor.accept(decimal ? '}' : ')')) return false;
    value = v;
    return true;
}

bool scan_bracketed32(Cursor& cursor, std::uint32_t& value) {
    std::uint64_t v = 0;
    if (!scan_bracketed64(cursor, v)) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace tarnwick::grammar

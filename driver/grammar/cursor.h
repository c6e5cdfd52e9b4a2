// A read position in a name and the number scanners of the grammar.  A cursor
// never reads past its text: at the end it shows character code 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick::grammar {

class Cursor {
public:
    explicit Cursor(std::string_view text, std::size_t position = 0)
        : text_(text), pos_(position < text.size() ? position : text.size()) {}

    bool at_end() const { return pos_ >= text_.size(); }
    // The character at the cursor, or 0 at the end.
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    // The character at the cursor, stepping over it (0 at the end, no step).
    char take() {
        if (at_end()) return '\0';
        return text_[pos_++];
    }
    // Steps over the character at the cursor when it is `c`.
    bool accept(char c) {
        if (at_end() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    std::size_t position() const { return pos_; }

private:
    std::string_view text_;
    std::size_t pos_;
};

// Digits accumulate into 64 bits without an overflow check (the value wraps);
// the 32-bit forms keep the low 32 bits.  Each fails, leaving the cursor
// where it was, when no digit is at the cursor.
bool scan_hex64(Cursor& cursor, std::uint64_t& value);
bool scan_dec64(Cursor& cursor, std::uint64_t& value);
bool scan_hex32(Cursor& cursor, std::uint32_t& value);
bool scan_dec32(Cursor& cursor, std::uint32_t& value);
// Hexadecimal when `decimal` is false.
bool scan_number64(Cursor& cursor, bool decimal, std::uint64_t& value);

// "(hex)" or "{decimal}" starting at the cursor, with the matching closing
// bracket.  Any other character at the cursor fails.  On failure the cursor
// may have moved past the opening bracket and the digits.
bool scan_bracketed64(Cursor& cursor, std::uint64_t& value);
bool scan_bracketed32(Cursor& cursor, std::uint32_t& value);

}  // namespace tarnwick::grammar

#include "driver/transfer/text_format.h"

#include <algorithm>
#include <array>

#include "platform/le_fields.h"

namespace tarnwick::transfer {
namespace {

using grammar::DataFormat;
using grammar::FormatLayout;
using grammar::MasterPart;

constexpr char kHex[] = "0123456789ABCDEF";

// One 81-character line for the bytes of a line that `present` marks.
void pretty_line(std::uint64_t address, const std::array<std::uint8_t, 16>& bytes, const std::array<bool, 16>& present,
                 std::array<char, kPrettyLineChars>& line) {
    line.fill(' ');
    line[0] = '0';
    line[1] = 'x';
    for (int i = 0; i < 8; ++i) line[2 + i] = kHex[(address >> (28 - 4 * i)) & 0xF];
    line[10] = ':';
    line[35] = '|';
    line[60] = '*';
    line[69] = '|';
    line[78] = '*';
    line[79] = '\r';
    line[80] = '\n';
    for (int i = 0; i < 16; ++i) {
        if (!present[i]) continue;
        const std::uint8_t b = bytes[i];
        const int hex_column = i < 8 ? 11 + 3 * i : 37 + 3 * (i - 8);
        line[hex_column] = kHex[b >> 4];
        line[hex_column + 1] = kHex[b & 0xF];
        const int char_column = i < 8 ? 61 + i : 70 + (i - 8);
        line[char_column] = (b < 32 || b == 255) ? '.' : static_cast<char>(b);
    }
}

// One cell of a number format: digits, separator (or line break), padded on
// the left to the characters per cell.  Returns the text length (= cpc).
std::size_t number_cell(const MasterPart& m, std::span<const std::uint8_t> bytes, bool row_break,
                        std::array<char, 32>& cell) {
    const FormatLayout& l = m.layout;
    std::uint64_t value = platform::get_le(bytes, 0, bytes.size());
    bool negative = false;
    if (m.format == DataFormat::signed_decimal && !bytes.empty() && (bytes.back() & 0x80)) {
        negative = true;
        const unsigned bits = static_cast<unsigned>(8 * bytes.size());
        const std::uint64_t extended = bits >= 64 ? value : (value | (~std::uint64_t{0} << bits));
        value = ~extended + 1;  // magnitude
    }
    std::array<char, 32> digits{};
    std::size_t n = 0;
    const unsigned base = m.format == DataFormat::hexadecimal ? 16 : 10;
    do {
        digits[n++] = kHex[value % base];
        value /= base;
    } while (value != 0);
    std::size_t len = 0;
    std::array<char, 32> text{};
    if (negative) text[len++] = '-';
    while (n > 0) text[len++] = digits[--n];
    if (l.separator_length == 1) {
        text[len++] = row_break ? '\n' : ' ';
    } else if (l.separator_length == 2) {
        text[len++] = row_break ? '\r' : ',';
        text[len++] = row_break ? '\n' : ' ';
    }
    const std::size_t cpc = std::max<std::size_t>(l.chars_per_cell, len);
    std::fill(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(cpc - len), ' ');
    std::copy_n(text.begin(), len, cell.begin() + static_cast<std::ptrdiff_t>(cpc - len));
    return cpc;
}

}  // namespace

std::size_t format_text(const MasterPart& m, std::uint64_t file_offset, std::uint64_t data_vme_offset,
                        std::span<const std::uint8_t> data, std::span<std::byte> out) {
    if (m.format == DataFormat::binary) {
        const std::size_t n = std::min(data.size(), out.size());
        std::transform(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n), out.begin(),
                       [](std::uint8_t b) { return std::byte{b}; });
        return n;
    }
    const FormatLayout& l = m.layout;
    const std::size_t cpc = m.format == DataFormat::pretty_print ? kPrettyLineChars : l.chars_per_cell;
    const std::size_t bpc = m.format == DataFormat::pretty_print ? kPrettyLineBytes : l.bytes_per_cell;
    if (cpc == 0 || bpc == 0) return 0;
    std::size_t column = static_cast<std::size_t>(file_offset % cpc);
    std::size_t written = 0;
    std::uint64_t cell_vme = data_vme_offset;
    std::size_t used = 0;  // bytes of data behind us
    while (written < out.size() && used < data.size()) {
        // Data may begin inside a line (a wrapped pass of a range whose
        // length is no multiple of 16): the bytes before it stay blank.
        const std::size_t lead = m.format == DataFormat::pretty_print ? static_cast<std::size_t>(cell_vme % bpc) : 0;
        const std::size_t have = std::min(bpc - lead, data.size() - used);
        const auto bytes = data.subspan(used, have);
        std::array<char, kPrettyLineChars> text{};
        std::size_t text_len = 0;
        if (m.format == DataFormat::pretty_print) {
            std::array<std::uint8_t, 16> line_bytes{};
            std::array<bool, 16> present{};
            for (std::size_t i = 0; i < have; ++i) {
                line_bytes[lead + i] = bytes[i];
                present[lead + i] = true;
            }
            std::array<char, kPrettyLineChars> line{};
            pretty_line(m.start + cell_vme - lead, line_bytes, present, line);
            text = line;
            text_len = kPrettyLineChars;
        } else {
            const std::uint64_t cell_index = cell_vme / bpc;
            const bool row_break =
                l.chars_per_row != 0 && l.separator_length != 0 && ((cell_index + 1) * cpc) % l.chars_per_row == 0;
            std::array<char, 32> cell{};
            text_len = number_cell(m, bytes, row_break, cell);
            std::copy_n(cell.begin(), text_len, text.begin());
        }
        for (std::size_t c = column; c < text_len && written < out.size(); ++c)
            out[written++] = static_cast<std::byte>(text[c]);
        column = 0;
        used += have;
        cell_vme += bpc - lead;
    }
    return written;
}

ParseResult parse_text(const MasterPart& m, FormatLayout& state, std::uint64_t file_offset,
                       std::span<const std::byte> text, std::span<std::uint8_t> out) {
    ParseResult r;
    if (m.format == DataFormat::binary) {
        const std::size_t n = std::min(text.size(), out.size());
        std::transform(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out.begin(),
                       [](std::byte b) { return std::to_integer<std::uint8_t>(b); });
        r.consumed = r.produced = n;
        return r;
    }
    const FormatLayout& l = m.layout;
    const std::size_t cpc = l.chars_per_cell;
    const std::size_t bpc = l.bytes_per_cell;
    if (cpc == 0 || bpc == 0 || m.format == DataFormat::pretty_print) return r;
    const std::size_t complete_at = cpc > l.separator_length ? cpc - l.separator_length : cpc;
    const unsigned base = m.format == DataFormat::hexadecimal ? 16 : 10;
    std::size_t position = static_cast<std::size_t>(file_offset % cpc);
    std::uint64_t value = state.partial_value;
    bool negative = state.partial_negative;
    bool seen = state.partial_present;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = static_cast<char>(text[i]);
        std::uint64_t v = value;
        bool s = seen;
        bool neg = negative;
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (m.format == DataFormat::signed_decimal && c == '+')
            neg = false;
        else if (m.format == DataFormat::signed_decimal && c == '-')
            neg = true;
        if (digit >= 0) {
            v = v * base + static_cast<unsigned>(digit);
            s = true;
        }
        std::size_t pos = position + 1;
        if (s && pos == complete_at) {
            if (out.size() - r.produced < bpc) break;  // no room: leave this character unread
            const std::uint64_t stored = neg ? ~v + 1 : v;
            platform::put_le(out, r.produced, stored, bpc);
            r.produced += bpc;
            v = 0;
            s = false;
            neg = false;
        }
        if (pos >= cpc) pos = 0;
        position = pos;
        value = v;
        seen = s;
        negative = neg;
        r.consumed = i + 1;
    }
    state.partial_value = value;
    state.partial_negative = negative;
    state.partial_present = seen || negative;
    return r;
}

}  // namespace tarnwick::transfer

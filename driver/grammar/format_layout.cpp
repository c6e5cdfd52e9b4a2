#include "driver/grammar/format_layout.h"

#include <algorithm>
#include <array>

namespace tarnwick::grammar {

namespace {

// Digits of the widest value of a cell of 1, 2, 4 and 8 bytes.
constexpr std::array<std::uint32_t, 4> kUnsignedDigits{3, 5, 10, 20};
// One place more than the unsigned width, for the sign: -128 takes 4 characters where 255 takes 3.
constexpr std::array<std::uint32_t, 4> kSignedDigits{4, 6, 11, 21};
constexpr std::array<std::uint32_t, 4> kHexDigits{2, 4, 8, 16};
constexpr std::array<std::uint32_t, 4> kCellBytes{1, 2, 4, 8};
constexpr std::array<std::uint32_t, 3> kSeparatorLength{0, 1, 2};

}  // namespace

FormatLayout compute_format_layout(DataFormat format, std::int32_t cell_width_code, Separator separator,
                                   std::uint32_t columns) {
    FormatLayout layout;
    const auto width = static_cast<std::size_t>(std::clamp(cell_width_code, 0, 3));
    const auto sep = static_cast<std::size_t>(std::clamp(static_cast<std::int32_t>(separator), 0, 2));
    switch (format) {
        case DataFormat::binary: return layout;
        case DataFormat::pretty_print:
            layout.bytes_per_cell = 16;
            layout.chars_per_cell = 81;
            return layout;
        case DataFormat::unsigned_decimal: layout.chars_per_cell = kUnsignedDigits[width]; break;
        case DataFormat::signed_decimal: layout.chars_per_cell = kSignedDigits[width]; break;
        case DataFormat::hexadecimal: layout.chars_per_cell = kHexDigits[width]; break;
    }
    layout.bytes_per_cell = kCellBytes[width];
    layout.separator_length = kSeparatorLength[sep];
    layout.chars_per_cell += layout.separator_length;
    if (columns != 0) {
        layout.chars_per_row = std::max<std::uint32_t>(columns / layout.chars_per_cell, 1) * layout.chars_per_cell;
    }
    return layout;
}

}  // namespace tarnwick::grammar

// Text layout of a master file: how many characters of the file stand for
// how many VME bytes.  Computed once when the name is parsed; the transfer
// code reads it for every offset conversion and keeps the partial value of a
// text write in it between writes.
#pragma once

#include <cstdint>

namespace tarnwick::grammar {

enum class DataFormat : std::int32_t {
    binary = 0,
    pretty_print = 1,
    unsigned_decimal = 2,
    signed_decimal = 3,
    hexadecimal = 4
};
enum class Separator : std::int32_t { none = 0, blank = 1, comma_blank = 2 };

struct FormatLayout {
    std::uint32_t chars_per_cell = 1;
    std::uint32_t bytes_per_cell = 1;
    std::uint32_t chars_per_row = 0;  // 0: no line breaks
    std::uint32_t separator_length = 0;
    // Carried between writes: a cell whose text is not complete yet.
    std::uint64_t partial_value = 0;
    bool partial_negative = false;
    bool partial_present = false;

    friend bool operator==(const FormatLayout&, const FormatLayout&) = default;
};

// Layout for a format, a cell width code (0 one byte, 1 two, 2 four, 3 eight),
// a separator and a column count (0 = no breaks).
FormatLayout compute_format_layout(DataFormat format, std::int32_t cell_width_code, Separator separator,
                                   std::uint32_t columns);

}  // namespace tarnwick::grammar

// Text layout of master files.
#include <gtest/gtest.h>

#include "driver/grammar/format_layout.h"

namespace tarnwick::grammar {
namespace {

struct LayoutCase {
    DataFormat format;
    std::int32_t width_code;
    Separator separator;
    std::uint32_t columns;
    std::uint32_t chars_per_cell, bytes_per_cell, chars_per_row, separator_length;
};

const LayoutCase kLayouts[] = {
    {DataFormat::binary, 0, Separator::none, 0, 1, 1, 0, 0},
    {DataFormat::pretty_print, 0, Separator::none, 0, 81, 16, 0, 0},
    {DataFormat::unsigned_decimal, 0, Separator::comma_blank, 0, 5, 1, 0, 2},  // f(D1C)
    {DataFormat::unsigned_decimal, 3, Separator::none, 0, 20, 8, 0, 0},
    {DataFormat::signed_decimal, 0, Separator::none, 0, 4, 1, 0, 0},  // f(S1)
    {DataFormat::signed_decimal, 2, Separator::blank, 0, 12, 4, 0, 1},
    {DataFormat::signed_decimal, 3, Separator::comma_blank, 0, 23, 8, 0, 2},
    {DataFormat::hexadecimal, 1, Separator::comma_blank, 0, 6, 2, 0, 2},     // f(H2C)
    {DataFormat::hexadecimal, 2, Separator::comma_blank, 80, 10, 4, 80, 2},  // f(H4CR80)
    {DataFormat::hexadecimal, 0, Separator::blank, 80, 3, 1, 78, 1},         // 26 cells of 3
    {DataFormat::hexadecimal, 3, Separator::blank, 10, 17, 8, 17, 1},        // at least one cell per row
};

TEST(FormatLayout, CellsAndRows) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(static_cast<int>(c.format) * 100 + c.width_code * 10 + static_cast<int>(c.separator));
        const FormatLayout l = compute_format_layout(c.format, c.width_code, c.separator, c.columns);
        EXPECT_EQ(l.chars_per_cell, c.chars_per_cell);
        EXPECT_EQ(l.bytes_per_cell, c.bytes_per_cell);
        EXPECT_EQ(l.chars_per_row, c.chars_per_row);
        EXPECT_EQ(l.separator_length, c.separator_length);
        EXPECT_FALSE(l.partial_present);
    }
}

}  // namespace
}  // namespace tarnwick::grammar

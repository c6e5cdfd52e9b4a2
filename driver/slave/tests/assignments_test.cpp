// The record of a slave file's first read, in its three layouts.

#include <gtest/gtest.h>

#include "driver/slave/assignments.h"

namespace tarnwick::slave {
namespace {

using Layout = SlaveMemoryAssignments::Layout;

TEST(SlaveMemoryAssignments, LayoutsAndLittleEndianFields) {
    const SlaveMemoryAssignments r{0x1122334455667788, 0x00000001ABCD0010, 0x00000001ABCD0000, 0x00000001ABCDFFFF,
                                   0x0102030405060708};
    struct Case {
        std::size_t room;
        bool a64;
        Layout layout;
        std::size_t size;
    };
    const Case cases[] = {
        {16, false, Layout::short_fields, 16},  {31, false, Layout::short_fields, 16},
        {16, true, Layout::wide_fields, 32},    {32, false, Layout::wide_fields, 32},
        {39, true, Layout::wide_fields, 32},    {40, false, Layout::linux_layout, 40},
        {4096, true, Layout::linux_layout, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SlaveMemoryAssignments::layout_for(c.room, c.a64), c.layout) << c.room;
        std::array<std::uint8_t, SlaveMemoryAssignments::kLinuxSize> out{};
        ASSERT_EQ(r.encode(c.layout, out), c.size) << c.room;
        const auto back = SlaveMemoryAssignments::decode(std::span(out).first(c.size));
        if (c.layout == Layout::short_fields) {
            // The low 32 bits of each field.
            EXPECT_EQ(back, (SlaveMemoryAssignments{0x55667788, 0xABCD0010, 0xABCD0000, 0xABCDFFFF, 0}));
            EXPECT_EQ(out[0], 0x88);
            EXPECT_EQ(out[4], 0x10);
        } else {
            SlaveMemoryAssignments expected = r;
            if (c.layout == Layout::wide_fields) expected.caller_mapping = 0;
            EXPECT_EQ(back, expected) << c.room;
            EXPECT_EQ(out[8], 0x10);
            EXPECT_EQ(out[12], 0x01);
        }
    }
}

}  // namespace
}  // namespace tarnwick::slave

#include "sim/vme/address_modifier.h"

#include <gtest/gtest.h>

namespace tarnwick::sim::vme {
namespace {

TEST(AddressModifier, StandardCodesDecodeToTheirSpacePrivilegeAndTransfer) {
    struct Case {
        uint8_t code;
        Space space;
        Privilege privilege;
        bool program;
        Transfer transfer;
    };
    const Case cases[] = {
        {0x29, Space::A16, Privilege::NonPrivileged, false, Transfer::Single},
        {0x2D, Space::A16, Privilege::Supervisory, false, Transfer::Single},
        {0x2C, Space::A16, Privilege::Unspecified, false, Transfer::Lock},
        {0x39, Space::A24, Privilege::NonPrivileged, false, Transfer::Single},
        {0x3A, Space::A24, Privilege::NonPrivileged, true, Transfer::Single},
        {0x3B, Space::A24, Privilege::NonPrivileged, false, Transfer::Block},
        {0x38, Space::A24, Privilege::NonPrivileged, false, Transfer::Mblt},
        {0x3E, Space::A24, Privilege::Supervisory, true, Transfer::Single},
        {0x3F, Space::A24, Privilege::Supervisory, false, Transfer::Block},
        {0x09, Space::A32, Privilege::NonPrivileged, false, Transfer::Single},
        {0x0C, Space::A32, Privilege::Supervisory, false, Transfer::Mblt},
        {0x0E, Space::A32, Privilege::Supervisory, true, Transfer::Single},
        {0x05, Space::A32, Privilege::Unspecified, false, Transfer::Lock},
        {0x00, Space::A64, Privilege::Unspecified, false, Transfer::Mblt},
        {0x01, Space::A64, Privilege::Unspecified, false, Transfer::Single},
        {0x03, Space::A64, Privilege::Unspecified, false, Transfer::Block},
        {0x2F, Space::CrCsr, Privilege::Unspecified, false, Transfer::Single},
        {0x10, Space::User, Privilege::Unspecified, false, Transfer::UserDefined},
        {0x1F, Space::User, Privilege::Unspecified, false, Transfer::UserDefined},
        {0x21, Space::A32, Privilege::Unspecified, false, Transfer::TwoEdge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto info = decode_am(c.code);
        // Fatal on purpose: the lines below dereference info.
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->space, c.space);
        EXPECT_EQ(info->privilege, c.privilege);
        EXPECT_EQ(info->program, c.program);
        EXPECT_EQ(info->transfer, c.transfer);
    }
    // Reserved codes must decode to nothing. 0x40 and 0xFF lie above the six-bit range, so they
    // also check that high bits are not simply masked off.
    for (uint8_t reserved : {0x02, 0x06, 0x07, 0x22, 0x2A, 0x2E, 0x30, 0x34, 0x37, 0x40, 0xFF})
        EXPECT_FALSE(decode_am(reserved).has_value()) << int(reserved);
}

TEST(AddressModifier, MakeAmInvertsTheTableAndSetsSelectByFilter) {
    for (unsigned code = 0; code < 64; ++code) {
        const auto info = decode_am(static_cast<uint8_t>(code));
        if (!info || info->transfer == Transfer::UserDefined || info->transfer == Transfer::TwoEdge) continue;
        EXPECT_EQ(make_am(info->space, info->privilege, info->program, info->transfer), code);
    }
    EXPECT_FALSE(make_am(Space::A16, Privilege::Supervisory, false, Transfer::Block).has_value());

    const AmSet a24 = AmSet::of(Space::A24);
    for (uint8_t c : {0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F}) EXPECT_TRUE(a24.contains(c)) << int(c);
    EXPECT_FALSE(a24.contains(0x32));  // lock commands only when asked for
    EXPECT_FALSE(a24.contains(0x09));

    const AmSet super_data =
        AmSet::of(Space::A32, {.non_privileged = false, .program = false, .block = false, .mblt = false});
    EXPECT_EQ(super_data, (AmSet{0x0D}));
    const AmSet user = AmSet::of(Space::User);
    EXPECT_TRUE(user.contains(0x10) && user.contains(0x1F));
    EXPECT_FALSE(user.contains(0x20));
}

}  // namespace
}  // namespace tarnwick::sim::vme

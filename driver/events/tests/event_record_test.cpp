#include <gtest/gtest.h>

#include "driver/events/event_record.h"

namespace tarnwick::events {
namespace {

TEST(EventRecord, EncodesLittleEndianAtItsOffsets) {
    EventRecord r{kStatusTimedOut, 17, 0x01020304, kInformationBusError, 0x1112131415161718};
    const auto b = r.encode();
    const std::array<std::uint8_t, kEventRecordSize> want{'T',  'O',  17,   0,    4,    3,    2,    1,    0xFF, 0xFF,
                                                          0xFF, 0xFF, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
    EXPECT_EQ(b, want);
    EXPECT_EQ(EventRecord::decode(b), r);
    EXPECT_EQ(EventRecord{}.encode()[0], 'O');
    EXPECT_EQ(EventRecord{}.encode()[1], 'K');
}

}  // namespace
}  // namespace tarnwick::events

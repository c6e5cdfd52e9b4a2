#include "driver/events/tests/event_cases.h"

#include "driver/events/tests/event_row.h"
#include "sim/vme/interrupter.h"

namespace tarnwick::events::testing {

using platform::STATUS_SUCCESS;

EventFilesOnTheBus::EventFilesOnTheBus() : rig(GetParam().make()), sys(rig->system()) {}

EventFilesOnTheBus::Pending EventFilesOnTheBus::wait_for(unsigned source) {
    Pending p;
    const std::string name = "\\H\\I(" + std::to_string(source) + ")T(100000000)";
    EXPECT_EQ(sys.open_main(name, p.file), STATUS_SUCCESS) << name;
    if (p.file) p.read = send_io(sys, p.file, platform::MajorFunction::Read, std::vector<std::byte>(kEventRecordSize));
    return p;
}

EventRecord EventFilesOnTheBus::record_of(const platform::Irp& irp) {
    std::array<std::uint8_t, kEventRecordSize> b{};
    for (std::size_t i = 0; i < b.size() && i < irp.storage.size(); ++i)
        b[i] = static_cast<std::uint8_t>(irp.storage[i]);
    return EventRecord::decode(b);
}

// An interrupter on the far side raises a level: the level's event file
// completes with its status/ID, and the request is acknowledged.
TEST_P(EventFilesOnTheBus, VmeLevelCompletesItsEventFile) {
    sim::vme::Interrupter board(rig->backplane(), {"io board", 4});
    for (unsigned level : {2u, 5u}) {
        SCOPED_TRACE(level);
        Pending p = wait_for(level);
        ASSERT_TRUE(p.read);
        EXPECT_FALSE(p.read->completed());
        ASSERT_TRUE(board.request(static_cast<int>(level), 0x40 + level));
        rig->deliver();
        ASSERT_TRUE(p.read->completed());
        const EventRecord r = record_of(*p.read);
        EXPECT_EQ(r.status, kStatusOk);
        EXPECT_EQ(r.event, level);
        EXPECT_EQ(r.information, 0x40 + level);
        EXPECT_FALSE(rig->backplane().irq(static_cast<int>(level))) << "acknowledged";
        sys.close(p.file);
    }
}

// A level nobody waits for completes nothing.
TEST_P(EventFilesOnTheBus, OnlyTheWatchedLevelCompletes) {
    sim::vme::Interrupter board(rig->backplane(), {"io board", 4});
    Pending p = wait_for(3);
    ASSERT_TRUE(p.read);
    ASSERT_TRUE(board.request(4, 0x44));
    rig->deliver();
    EXPECT_FALSE(p.read->completed());
    board.withdraw(4);
    ASSERT_TRUE(board.request(3, 0x33));
    rig->deliver();
    ASSERT_TRUE(p.read->completed());
    EXPECT_EQ(record_of(*p.read).event, 3u);
    sys.close(p.file);
}

// A bus error of the system's own master is event 10 for its watchers.
TEST_P(EventFilesOnTheBus, BusErrorIsEventTen) {
    Pending p = wait_for(10);
    ASSERT_TRUE(p.read);
    rig->cause_bus_error();
    rig->deliver();
    ASSERT_TRUE(p.read->completed());
    EXPECT_EQ(record_of(*p.read).status, kStatusOk);
    EXPECT_EQ(record_of(*p.read).event, 10u);
    sys.close(p.file);
}

}  // namespace tarnwick::events::testing

// The board's chassis: its description kinds, the chip's place and line on
// the machine, the built-in chassis's memories, and bad board settings.
#include "sim/tsi148/tests/fixture.h"

namespace tarnwick::sim::tsi148::testing {
namespace {

TEST(Chassis, BuiltInChassisHasTheExamplesMemories) {
    platform::VirtualClock clock;
    Chassis c = build_default_chassis(clock);
    ASSERT_NE(c.board, nullptr);
    EXPECT_EQ(c.machine->cpu_model(), "RADSTONESE1");
    ASSERT_NE(c.memory("a32-memory"), nullptr);
    EXPECT_EQ(c.memory("a32-memory")->options().base, 0x8000u);
    EXPECT_NE(c.memory("a16-memory"), nullptr);
    EXPECT_NE(c.memory("a24-memory"), nullptr);
    EXPECT_TRUE(c.chip().options().system_controller);
    // Nothing answers at A32 address 0: the bus timer ends the cycle.
    vme::RemoteMaster remote(c.bus());
    const vme::Result r = remote.read_value(vme::am::kA32NonPrivData, 0, 4);
    EXPECT_EQ(r.status, vme::Status::BusError);
    EXPECT_TRUE(r.bus_timer);
}

TEST(Chassis, DescriptionsNameTheBoardByRowOrChip) {
    platform::VirtualClock clock;
    for (const char* kind : {"radstonese1", "tsi148-board"}) {
        SCOPED_TRACE(kind);
        const std::string text =
            "[machine]\nram = 64M\n\n[device vme]\nkind = vme-backplane\n\n[device board]\nkind = " +
            std::string(kind) + "\nvme_slot = 4\nsystem_controller = no\n";
        Chassis c = build_chassis(text, clock);
        ASSERT_NE(c.board, nullptr);
        EXPECT_EQ(c.chip().options().slot, 4);
        EXPECT_FALSE(c.chip().options().system_controller);
        uint32_t id = 0;
        ASSERT_EQ(c.machine->pci().config_read(hal::PciLocation{0, kChipSlot, 0}, 0, 4, id), hal::PciConfigResult::ok);
        EXPECT_EQ(id, 0x014810E3u);
    }
    EXPECT_THROW(build_chassis("[machine]\n\n[device board]\nkind = radstonese1\n", clock), DescriptionError);
    EXPECT_THROW(build_chassis("[machine]\n\n[device vme]\nkind = vme-backplane\n\n[device board]\nkind = "
                               "radstonese1\nvme_slot = 22\n",
                               clock),
                 DescriptionError);
}

}  // namespace
}  // namespace tarnwick::sim::tsi148::testing

// The BIT3 chassis and the bit3-adapter kind: the built-in chassis, the
// jumper settings, and refused settings with their messages.
#include "sim/bit3/tests/fixture.h"
#include "sim/description.h"

namespace tarnwick::sim::bit3::testing {
namespace {

TEST(Bit3Chassis, DefaultChassisHasTheExamplesMemory) {
    platform::VirtualClock clock;
    Chassis c = build_default_chassis(clock);
    ASSERT_NE(c.device, nullptr);
    EXPECT_EQ(c.machine->cpu_model(), "BIT3");
    for (const char* name : {"a16-memory", "a24-memory", "a32-memory"}) EXPECT_NE(c.memory(name), nullptr) << name;
    const AdapterOptions& o = c.adapter().options();
    EXPECT_EQ(o.csr_address, 0x2020);
    EXPECT_EQ(o.pc_window_base, 0x80000000u);
    EXPECT_EQ(o.irq_levels, 0x7E);
    EXPECT_TRUE(c.adapter().remote_power());
    EXPECT_FALSE(c.adapter().remote_on_bus()) << "until the PC resets it";
}

TEST(Bit3Chassis, SettingsReachTheAdapter) {
    platform::VirtualClock clock;
    ChassisOptions o;
    o.adapter_settings =
        "slot = 14\ncsr_address = 0x4000\npc_window_space = A32\npc_window_base = 0x20000000\n"
        "irq_levels = 0x0C\nrequest_level = 1\ndual_port_size = 128K\ndual_port_space = A24\n"
        "dual_port_base = 0x800000\ncable = no\nremote_power = yes\n";
    Chassis c = build_chassis(clock, o);
    const AdapterOptions& a = c.adapter().options();
    EXPECT_EQ(a.csr_address, 0x4000);
    EXPECT_EQ(a.pc_window_base, 0x20000000u);
    EXPECT_EQ(a.irq_levels, 0x0C);
    EXPECT_EQ(a.request_level, 1);
    ASSERT_NE(c.adapter().dual_port(), nullptr);
    EXPECT_EQ(c.adapter().dual_port()->options().space, vme::Space::A24);
    EXPECT_EQ(c.adapter().dual_port()->size(), 128u * 1024);
    EXPECT_FALSE(c.adapter().cable_connected());
    uint32_t id = 0;
    c.machine->pci().config_read(hal::PciLocation{0, 14, 0}, 0, 4, id);
    EXPECT_EQ(id, 0x0001108Au);
}

TEST(Bit3Chassis, RefusedSettings) {
    struct Case {
        const char* setting;
        const char* message;
    } cases[] = {
        {"csr_address = 0x2021", "multiple of 32"},
        {"pc_window_base = 0x81000001", "16 MB boundary"},
        {"pc_window_space = A16", "expected A24 or A32"},
        {"pc_window_space = A24\npc_window_base = 0x1000000", "expected 0"},
        {"irq_levels = 0x7F", "bit 0 names no level"},
        {"request_level = 4", "request_level"},
        {"dual_port_space = A24\ndual_port_base = 0xFF0000\ndual_port_size = 128K", "past the end"},
        {"colour = blue", "colour"},
    };
    platform::VirtualClock clock;
    for (const Case& c : cases) {
        ChassisOptions o;
        o.adapter_settings = std::string(c.setting) + "\n";
        try {
            build_chassis(clock, o);
            ADD_FAILURE() << c.setting << " was taken";
        } catch (const DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Bit3Chassis, LinkFaultsByName) {
    platform::VirtualClock clock;
    Chassis c = build_default_chassis(clock);
    InjectableFaults& faults = *c.device;
    EXPECT_EQ(faults.faults().size(), 7u);
    EXPECT_TRUE(faults.inject("cable-off"));
    EXPECT_FALSE(c.adapter().cable_connected());
    EXPECT_TRUE(faults.inject("cable-on"));
    EXPECT_TRUE(c.adapter().cable_connected());
    c.adapter().write_io(reg::REM_CMD1, 1, reg::kRemReset);
    c.adapter().write_io(reg::REM_CMD1, 1, 0);
    ASSERT_TRUE(c.adapter().remote_on_bus());
    EXPECT_TRUE(faults.inject("power-cycle"));
    EXPECT_TRUE(c.adapter().remote_power());
    EXPECT_FALSE(c.adapter().remote_on_bus()) << "powered up again, waiting for its reset";
    EXPECT_TRUE(faults.inject("parity"));
    c.adapter().read_io(reg::REM_STATUS, 1);
    EXPECT_EQ(c.adapter().read_io(reg::LOC_STATUS, 1), reg::kStatusParity);
    EXPECT_TRUE(faults.inject("lrc"));
    EXPECT_EQ(c.adapter().read_io(reg::LOC_STATUS, 1), reg::kStatusParity | reg::kStatusLrc);
    EXPECT_FALSE(faults.inject("pci-parity"));
}

TEST(Bit3Chassis, NeedsItsBackplaneFirst) {
    platform::VirtualClock clock;
    const std::string text = "[machine]\ncpu_model = BIT3\n\n[device adapter]\nkind = bit3-adapter\n";
    EXPECT_THROW(build_chassis(text, clock), DescriptionError);
}

}  // namespace
}  // namespace tarnwick::sim::bit3::testing

// What the chassis tool does to a chassis: the other master's cycles and
// memory views, interrupters by level, the lines, the trace.

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "sim/chassis/chassis_control.h"
#include "sim/description.h"
#include "sim/machine.h"
#include "sim/vme/master.h"

namespace tarnwick::sim::chassis {
namespace {

class Control : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceKinds kinds = standard_device_kinds();
        add_chassis_kinds(kinds, clock);
        machine = Machine::build(
            parse_description("[machine]\nname = test\nram = 16M\n\n[device vme]\nkind = vme-backplane\nlog = no\n\n"
                              "[device a24]\nkind = vme-memory\nspace = A24\nbase = 0x1000\nsize = 0x1000\n\n"
                              "[device irq4]\nkind = vme-interrupter\nlevel = 4\nvector = 0x44\n",
                              "test"),
            kinds);
        control = std::make_unique<ChassisControl>(*machine);
    }
    platform::VirtualClock clock;
    std::unique_ptr<Machine> machine;
    std::unique_ptr<ChassisControl> control;
};

TEST_F(Control, TheOtherMastersCyclesAndMemoryViewsReachTheBoard) {
    ASSERT_TRUE(control->has_bus());
    EXPECT_TRUE(control->remote_write(vme::Space::A24, 0x1010, vme::Width::D32, 0xA1B2C3D4).ok());
    EXPECT_EQ(control->remote_read(vme::Space::A24, 0x1012, vme::Width::D16).value, 0xC3D4u);
    // Odd start and length: D8, D16 and D32 cycles as the alignment allows.
    const std::string text = "far side";
    auto in = std::as_bytes(std::span(text));
    EXPECT_EQ(control->write_memory(vme::Space::A24, 0x1021, in).bytes, text.size());
    std::string back(text.size(), '\0');
    EXPECT_EQ(control->read_memory(vme::Space::A24, 0x1021, std::as_writable_bytes(std::span(back))).bytes,
              text.size());
    EXPECT_EQ(back, text);
    // Running past the board stops at its end.
    std::vector<std::byte> out(0x20);
    const vme::Result r = control->read_memory(vme::Space::A24, 0x1FF0, out);
    EXPECT_EQ(r.status, vme::Status::BusError);
    EXPECT_EQ(r.bytes, 0x10u);
}

TEST_F(Control, InterruptersAreFoundByLevelAndLinesAreDriven) {
    InterrupterDevice& four = control->interrupter(4);
    EXPECT_EQ(four.settings().level, 4);
    EXPECT_EQ(&control->interrupter(6), &four) << "the chassis' first stands in for other levels";
    ASSERT_TRUE(four.raise(6, 0x66));
    vme::Master cpu(control->bus(), "cpu");
    EXPECT_EQ(cpu.acknowledge(6, vme::Width::D8).value, 0x66u);

    control->drive_line(vme::Line::Sysfail, true);
    EXPECT_TRUE(control->bus().line(vme::Line::Sysfail));
    EXPECT_TRUE(control->line_driven(vme::Line::Sysfail));
    control->drive_line(vme::Line::Sysfail, false);
    EXPECT_FALSE(control->bus().line(vme::Line::Sysfail));
    EXPECT_FALSE(control->line_driven(vme::Line::Acfail));
}

TEST_F(Control, ATraceSeesTheCyclesWhileItLivesAndLeavesTheLogAsItWas) {
    ASSERT_FALSE(control->bus().log_enabled());
    {
        auto trace = control->trace();
        EXPECT_TRUE(control->bus().log_enabled());
        control->remote_write(vme::Space::A24, 0x1000, vme::Width::D16, 0x1234);
        control->remote_read(vme::Space::A24, 0x1000, vme::Width::D16);
        uint64_t missed = 9;
        auto cycles = trace->poll(missed);
        ASSERT_EQ(cycles.size(), 2u);
        EXPECT_EQ(missed, 0u);
        EXPECT_EQ(cycles[0].direction, vme::Direction::Write);
        EXPECT_EQ(cycles[0].data, 0x1234u);
        EXPECT_EQ(cycles[1].direction, vme::Direction::Read);
        EXPECT_TRUE(trace->poll(missed).empty()) << "each cycle once";
    }
    EXPECT_FALSE(control->bus().log_enabled());
    EXPECT_NE(control->describe().find("memory a24: A24 0x1000-0x1FFF"), std::string::npos) << control->describe();
}

}  // namespace
}  // namespace tarnwick::sim::chassis

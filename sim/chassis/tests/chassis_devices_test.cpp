// The chassis parts a machine description declares: interrupter modules
// raising their levels once or periodically on the machine's clock, and
// another master running a script; the words their settings use.

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "sim/chassis/chassis_devices.h"
#include "sim/chassis/interrupter_device.h"
#include "sim/chassis/remote_master_device.h"
#include "sim/chassis/words.h"
#include "sim/description.h"
#include "sim/machine.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::sim::chassis {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMachine = "[machine]\nname = test\nram = 16M\n\n[device vme]\nkind = vme-backplane\n\n";

class ChassisParts : public ::testing::Test {
protected:
    void build(const std::string& devices) {
        DeviceKinds kinds = standard_device_kinds();
        add_chassis_kinds(kinds, clock);
        machine = Machine::build(parse_description(kMachine + devices, "test"), kinds);
        bus = &dynamic_cast<BackplaneDevice*>(machine->find_device("vme"))->bus();
    }
    template <class T>
    T& device(std::string_view name) {
        return *dynamic_cast<T*>(machine->find_device(name));
    }
    void advance(vme::Nanoseconds d) { clock.advance(platform::to_units(d)); }

    platform::VirtualClock clock;
    std::unique_ptr<Machine> machine;
    vme::Backplane* bus = nullptr;
};

TEST_F(ChassisParts, APeriodicInterrupterRaisesItsLevelEveryPeriodUpToItsCount) {
    build("[device irq2]\nkind = vme-interrupter\nlevel = 2\nvector = 0x42\nevery = 1ms\ncount = 3\n");
    auto& irq = device<InterrupterDevice>("irq2");
    vme::Master cpu(*bus, "cpu");
    // Raised at the start; each acknowledge takes the status/ID.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(bus->irq(2));
        EXPECT_EQ(cpu.acknowledge(2, vme::Width::D8).value, 0x42u);
        EXPECT_FALSE(bus->irq(2));
        advance(1ms);
    }
    EXPECT_FALSE(bus->irq(2)) << "three requests in all";
    EXPECT_EQ(irq.counts().raised, 3u);
    EXPECT_EQ(irq.counts().acknowledged, 3u);
    EXPECT_FALSE(irq.periodic());
}

TEST_F(ChassisParts, APeriodThatFindsTheRequestPendingCountsAnOverrun) {
    build("[device irq5]\nkind = vme-interrupter\nlevel = 5\nvector = 7\n");
    auto& irq = device<InterrupterDevice>("irq5");
    EXPECT_FALSE(bus->irq(5)) << "idle until asked";
    ASSERT_TRUE(irq.raise(5, 9, platform::to_units(2ms), 0));
    advance(2ms);
    advance(2ms);
    EXPECT_EQ(irq.counts().raised, 1u);
    EXPECT_EQ(irq.counts().overruns, 2u);
    irq.stop();
    EXPECT_FALSE(bus->irq(5)) << "stop withdraws the request";
    EXPECT_FALSE(irq.raise(8, 1)) << "no level 8";
    EXPECT_FALSE(irq.raise(1, 0x100)) << "the status/ID is 8 bits wide";
}

TEST_F(ChassisParts, ARegisterAccessReleasesARoraInterrupter) {
    build(
        "[device a16]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x100\n\n"
        "[device irq1]\nkind = vme-interrupter\nlevel = 1\nvector = 0x11\nrelease = rora\n"
        "release_space = A16\nrelease_address = 0xFFE0\nraise = yes\n");
    vme::Master cpu(*bus, "cpu");
    ASSERT_TRUE(bus->irq(1));
    EXPECT_EQ(cpu.acknowledge(1, vme::Width::D8).value, 0x11u);
    EXPECT_TRUE(bus->irq(1)) << "still asserted after the acknowledge";
    cpu.read_value(vme::am::kA16NonPriv, 0xFFE0, 2);
    EXPECT_FALSE(bus->irq(1));
}

TEST_F(ChassisParts, BadInterrupterSettingsAreRefused) {
    const char* cases[] = {
        "level = 8\n",
        "width = 12\n",
        "release = sometimes\n",
        "release = rora\n",          // no register
        "every = 100ns\n",           // too short
        "vector = 0x100\n",          // wider than 8 bits
        "release_address = 0x10\n",  // without its space
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_THROW(build(std::string("[device i]\nkind = vme-interrupter\n") + c), DescriptionError);
    }
}

TEST_F(ChassisParts, AScriptedMasterWritesWaitsAndRepeats) {
    build(
        "[device a32]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 0x1000\n\n"
        "[device remote]\nkind = vme-remote-master\n"
        "script = write A32 0x8000 0x11223344 D32; wait 1ms; write A32 0x8004 0xAB D8; repeat\n");
    auto& remote = device<RemoteMasterDevice>("remote");
    auto* a32 = dynamic_cast<MemoryDevice*>(machine->find_device("a32"));
    // The script's waits move the virtual clock by themselves.
    while (remote.steps_run() < 6) std::this_thread::yield();
    remote.stop_script();
    EXPECT_EQ(a32->board().peek(0, 4), 0x11223344u);
    EXPECT_EQ(a32->board().peek(4, 1), 0xABu);
    EXPECT_GE(clock.interrupt_time(), platform::to_units(2ms));
}

TEST(ChassisScripts, MalformedStepsAreRefusedWithTheirPlace) {
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"write A32 0x10", "step 1 (write)"}, {"read A32 0x10; jump", "step 2 (jump)"},
        {"write A99 0x10 1", "a space"},      {"write A16 0x10 0x1FF D8", "does not fit 8 bits"},
        {"wait soon", "expected a duration"}, {"read A16 0; repeat; read A16 2", "nothing may follow repeat"},
        {"repeat", "only repeats"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_script(c.text, error).has_value()) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
    std::string error;
    const auto ok = parse_script("read a24 10h d16 ; wait 1.5ms", error);
    ASSERT_TRUE(ok.has_value()) << error;
    ASSERT_EQ(ok->steps.size(), 2u);
    EXPECT_EQ(ok->steps[0].address, 0x10u);
    EXPECT_EQ(ok->steps[0].bytes, 2u);
    EXPECT_EQ(ok->steps[1].wait, 1500us);
}

TEST(ChassisWords, NumbersDurationsSpacesAndWidths) {
    EXPECT_EQ(number_named("0x1F"), 0x1Fu);
    EXPECT_EQ(number_named("1Fh"), 0x1Fu);
    EXPECT_EQ(number_named("31"), 31u);
    EXPECT_FALSE(number_named("0x").has_value());
    EXPECT_FALSE(number_named("12z").has_value());
    EXPECT_EQ(duration_named("250us"), 250us);
    EXPECT_EQ(duration_named("2"), 2ms);
    EXPECT_EQ(duration_named("1s"), 1s);
    EXPECT_FALSE(duration_named("2 days").has_value());
    EXPECT_FALSE(duration_named("-1ms").has_value());
    EXPECT_EQ(space_named("a24"), vme::Space::A24);
    EXPECT_FALSE(space_named("A20").has_value());
    EXPECT_EQ(width_named("D16"), vme::Width::D16);
    EXPECT_EQ(width_named("64"), vme::Width::D64);
    EXPECT_FALSE(width_named("D12").has_value());
}

}  // namespace
}  // namespace tarnwick::sim::chassis

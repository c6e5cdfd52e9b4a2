// Bring-up of the XVME-674: what it claims, the ports' reset values, the
// registry settings it follows or reports, its interrupt line, the first
// open and the last close, shutdown.

#include "driver/backends/xvme674/tests/fixture.h"

namespace tarnwick::backends::xvme674::testing {
namespace {

using platform::STATUS_SUCCESS;

TEST(BringUp, ClaimsThePortsWindowsAndInterruptAndResetsThePorts) {
    Board b;
    b.args.slave_ram = MemoryResource{0x1800000, 0x800000};
    ASSERT_EQ(b.init(), STATUS_SUCCESS);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> memory, ports;
    unsigned interrupts = 0;
    for (const hal::PartialDescriptor& d : b.claimed()) {
        EXPECT_EQ(d.share, hal::ShareDisposition::driver_exclusive);
        if (d.type == hal::ResourceType::memory) memory.emplace_back(d.start, d.length);
        if (d.type == hal::ResourceType::port) ports.emplace_back(d.start, d.length);
        if (d.type == hal::ResourceType::interrupt) {
            ++interrupts;
            EXPECT_EQ(d.level, 10u);
            EXPECT_EQ(d.flags, hal::kInterruptLevelSensitive);
        }
    }
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> want_memory = {
        {0xE0000, 0x10000},       {0xFC000000, 16},         {0xFD000000, 0x1000000}, {0xFC010000, 0x10000},
        {0x40000000, 0x80000000}, {0xC0000000, 0x3C000000}, {0x1800000, 0x800000}};
    EXPECT_EQ(memory, want_memory);
    EXPECT_EQ(ports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0x30, 16}, {0x219, 1}}));
    EXPECT_EQ(interrupts, 1u);

    // Reset: FAIL dark and SYSFAIL released, PASS lit, nothing enabled, the
    // slave window off, release on request with a 32 us bus timer.
    EXPECT_EQ(b.port(model::kControl), 0x06);
    EXPECT_FALSE(b.bus().line(sim::vme::Line::Sysfail));
    EXPECT_EQ(b.port(model::kMasterMode), 0x01);
    EXPECT_EQ(b.port(model::kSlaveControl), 0x06);
    EXPECT_EQ(b.port(model::kIrqEnable), 0x01);
    EXPECT_EQ(b.port(model::kEventEnable), 0x00);
    EXPECT_EQ(b.port(model::kSystem), 0x4C) << "the chassis' board has its system controller jumper on";
    EXPECT_EQ(b.bus().bus_timeout(), std::chrono::microseconds(32));
    EXPECT_FALSE(b.chassis.board->slave_placement());

    // The model record.
    SystemInformationRecord record{};
    EXPECT_EQ(Vendor_Control(b.ctx, VC_SYSTEM_INFORMATION, 0, &record), STATUS_SUCCESS);
    const SystemInformation info = SystemInformation::decode(record);
    EXPECT_EQ(info.vendor, "XYCOM");
    EXPECT_EQ(info.model, "XVME674");
    EXPECT_EQ(info.revision, 674);
    EXPECT_EQ(info.pci_vendor, 0u);

    Vendor_Shutdown(b.ctx);
    EXPECT_TRUE(b.claimed().empty());
}

TEST(BringUp, AClaimThatConflictsFailsTheLoad) {
    Board b;
    // Another driver holds the A24 window.
    ResourceClaims other(b.kernel.registry(), "Another Driver", "Other");
    hal::ResourceList list;
    hal::FullDescriptor d;
    d.interface_type = hal::InterfaceType::isa;
    d.partials.push_back(hal::PartialDescriptor::memory(0xFD800000, 0x1000, hal::ShareDisposition::driver_exclusive));
    list.lists.push_back(d);
    ASSERT_FALSE(other.claim(list).conflict_detected);
    EXPECT_EQ(b.init(), platform::STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(b.said_text("Conflict with another driver detected reporting the list of resources"));
    EXPECT_EQ(b.port(model::kControl), 0x00) << "no port was touched";
}

TEST(BringUp, RegistrySettingsFollowedOrReported) {
    struct Case {
        const char* name;
        bool jumper;
        std::uint32_t driver::Parameters::*setting;
        std::uint32_t value;
        const char* message;  // null: none
        std::uint8_t timeout_bits;
    };
    using P = driver::Parameters;
    const Case cases[] = {
        {"SYSCON 0 without the jumper", false, &P::SYSCON, 0, "ERROR: System resources desired but NOT switched on",
         0x40},
        {"SYSCON 0 with it", true, &P::SYSCON, 0, nullptr, 0x40},
        {"SYSCON 1 with the jumper", true, &P::SYSCON, 1, "ERROR: System resources NOT desired but switched ON", 0x40},
        {"SYSARB 1", true, &P::SYSARB, 1, "ERROR: The 674 can't support round robin arbitration.", 0x40},
        {"BERRTIMEOUT 0", true, &P::BERRTIMEOUT, 0, "674 Can't be system controller and not provide BERR timeouts.",
         0x40},
        {"BERRTIMEOUT 8", true, &P::BERRTIMEOUT, 8, nullptr, 0x20},
        {"BERRTIMEOUT 16", true, &P::BERRTIMEOUT, 16, nullptr, 0x00},
        {"BERRTIMEOUT 64", true, &P::BERRTIMEOUT, 64, nullptr, 0x60},
        {"BERRTIMEOUT 20", true, &P::BERRTIMEOUT, 20, nullptr, 0x40},
        {"BARBTIMEOUT 5", true, &P::BARBTIMEOUT, 5, "ERROR: This board does not have a bus arbitration timeout.", 0x40},
        {"BARBTIMEOUT 0", true, &P::BARBTIMEOUT, 0, nullptr, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::xvme674::ChassisOptions o;
        o.system_controller = c.jumper;
        Board b(o);
        b.parameters.*c.setting = c.value;
        ASSERT_EQ(b.init(), STATUS_SUCCESS) << "settings never fail the load";
        if (c.message) {
            EXPECT_TRUE(b.said_text(c.message));
        } else {
            EXPECT_TRUE(b.said.empty()) << b.said.front();
        }
        EXPECT_EQ(b.port(model::kSystem) & 0x60, c.timeout_bits);
    }
}

TEST(BringUp, BerrTimeoutEightReadsBackByJumper) {
    for (const bool jumper : {true, false}) {
        sim::xvme674::ChassisOptions o;
        o.system_controller = jumper;
        Board b(o);
        b.parameters.BERRTIMEOUT = 8;
        ASSERT_EQ(b.init(), STATUS_SUCCESS);
        std::uint32_t v = 0;
        EXPECT_EQ(Vendor_Control(b.ctx, VC_BUS_ERROR_TIMEOUT, 0, &v), STATUS_SUCCESS);
        EXPECT_EQ(v, jumper ? 8u : 0u);
        if (jumper) {
            EXPECT_EQ(b.bus().bus_timeout(), std::chrono::microseconds(8));
        }
    }
}

TEST(BringUp, InterruptLineIsIsaTenLevelSensitive) {
    Board b;
    ASSERT_EQ(b.init(), STATUS_SUCCESS);
    InterruptLineInfo line;
    std::uint8_t sync = 0;
    ASSERT_EQ(Vendor_Interrupt_Info(b.ctx, 0, line, sync), LineInfo::described);
    platform::KIRQL irql = 0;
    std::uint32_t affinity = 0;
    EXPECT_EQ(line.vector, b.hal->get_interrupt_vector(hal::InterfaceType::isa, 0, 10, 10, irql, affinity));
    EXPECT_EQ(line.irql, irql);
    EXPECT_EQ(sync, irql);
    EXPECT_EQ(line.mode, InterruptMode::LevelSensitive);
    EXPECT_EQ(line.shareable, 0);
    EXPECT_EQ(Vendor_Interrupt_Info(b.ctx, 1, line, sync), LineInfo::no_more_lines);
}

TEST(BringUp, LastCloseResetsWhatTheHandlesLeft) {
    Board b;
    ASSERT_EQ(b.init(), STATUS_SUCCESS);
    ASSERT_EQ(Vendor_First_Open(b.ctx), STATUS_SUCCESS);
    EXPECT_EQ(b.port(model::kEventEnable), 0x01) << "the bus error interrupt is on while handles are open";
    EXPECT_EQ(b.port(model::kControl) & 0x90, 0x90);
    // A lit lamp and a mapped page.
    EXPECT_EQ(Vendor_Control(b.ctx, VC_FAIL_LAMP_SET, 1, nullptr), STATUS_SUCCESS);
    grammar::MasterPart m = master_range(grammar::VmeSpace::a32, 0x20000, 0x1000, grammar::TransferWidth::d8);
    m.byte_swap = false;
    grammar::Request* mapped = b.open(m, true);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(b.port(model::kPageLow), 0x02);
    b.close(mapped);
    Vendor_Last_Close(b.ctx);
    EXPECT_EQ(b.port(model::kControl), 0x06);
    EXPECT_EQ(b.port(model::kEventEnable), 0x00);
    EXPECT_EQ(b.state().paged_users, 0u);
}

}  // namespace
}  // namespace tarnwick::backends::xvme674::testing

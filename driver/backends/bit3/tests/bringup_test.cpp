// Bring-up of the adapter on its chassis: the claim, the model record, the
// interrupt line, the remote card's reset; a missing card, a VME side that
// is off at load and comes back later, the board values and their rules.

#include "driver/backends/bit3/tests/fixture.h"
#include "sim/vme/interrupter.h"

namespace tarnwick::backends::bit3::testing {
namespace {

using hal::ResourceType;
namespace reg = sim::bit3::reg;

TEST(BringUp, ClaimsTheCardAndResetsTheRemoteCard) {
    Adapter a;
    ASSERT_EQ(a.init(), platform::STATUS_SUCCESS);
    const hal::ResourceList list = a.claimed();
    ASSERT_EQ(list.lists.size(), 1u);
    unsigned ports = 0, memories = 0, interrupts = 0;
    for (const auto& d : list.lists[0].partials) {
        if (d.type == ResourceType::port) {
            ++ports;
            EXPECT_EQ(d.start, a.adapter().bar_address(0));
            EXPECT_EQ(d.length, 32u);
        } else if (d.type == ResourceType::memory) {
            ++memories;
            EXPECT_TRUE((d.start == a.adapter().bar_address(2) && d.length == 0x10000) ||
                        (d.start == a.adapter().bar_address(3) && d.length == 0x2000000));
        } else if (d.type == ResourceType::interrupt) {
            ++interrupts;
            EXPECT_EQ(d.share, hal::ShareDisposition::driver_exclusive);
        }
    }
    EXPECT_EQ(ports, 1u);
    EXPECT_EQ(memories, 2u);
    EXPECT_EQ(interrupts, 1u);

    SystemInformation info;
    SystemInformationRecord record{};
    EXPECT_EQ(a.ctx.ops().Vendor_Control(a.ctx, VC_SYSTEM_INFORMATION, 0, &record), platform::STATUS_SUCCESS);
    info = SystemInformation::decode(record);
    EXPECT_EQ(info.vendor, "BIT3");
    EXPECT_EQ(info.model, "BIT3-1");
    EXPECT_EQ(info.revision, 1);
    EXPECT_EQ(info.pci_vendor, 0x108Au);
    EXPECT_EQ(info.pci_device, 1u);
    EXPECT_EQ(info.pci_slot, sim::bit3::kAdapterSlot);
    EXPECT_EQ(info.devsel_timing, 1u);
    EXPECT_NE(info.pci_abilities.find("BM 1 MS 1 IOS 1"), std::string::npos) << info.pci_abilities;

    InterruptLineInfo line;
    std::uint8_t sync = 0;
    EXPECT_EQ(a.ctx.ops().Vendor_Interrupt_Info(a.ctx, 0, line, sync), LineInfo::described);
    EXPECT_EQ(line.shareable, 0);
    EXPECT_EQ(sync, line.irql);
    EXPECT_EQ(a.ctx.ops().Vendor_Interrupt_Info(a.ctx, 1, line, sync), LineInfo::no_more_lines);

    // The remote card was reset at once; the status timer ends the reset
    // 1.5 s on and turns the interrupts on.
    EXPECT_TRUE(a.adapter().remote_on_bus());
    for (unsigned n : {0u, 8191u, 8192u, 16383u}) EXPECT_EQ(a.adapter().map_register(n) & kInvalid, kInvalid);
    EXPECT_EQ(a.adapter().read_io(reg::LOC_INT_CTRL, 1) & (reg::kIntNormalEnable | reg::kIntErrorEnable), 0u);
    a.settle();
    EXPECT_EQ(a.adapter().read_io(reg::LOC_INT_CTRL, 1) & (reg::kIntNormalEnable | reg::kIntErrorEnable),
              reg::kIntNormalEnable | reg::kIntErrorEnable);
    EXPECT_FALSE(a.said_text("Restored")) << "the first check after the load restores nothing";
    EXPECT_TRUE(a.round_trip(0x40));

    // The lines stay connected through the shutdown: the card stops
    // interrupting and the routine finds nothing from then on.
    Vendor_Shutdown(a.ctx);
    EXPECT_TRUE(a.claimed().lists.empty() || a.claimed().lists[0].partials.empty());
    EXPECT_EQ(a.adapter().read_io(reg::LOC_INT_CTRL, 1) & (reg::kIntNormalEnable | reg::kIntErrorEnable), 0u);
    sim::vme::Interrupter board(a.bus(), {"io board", 3});
    ASSERT_TRUE(board.request(5, 0x42));
    EXPECT_FALSE(a.adapter().interrupt_requested());
    EXPECT_EQ(a.ctx.ops().Vendor_Isr(a.ctx), 0);
    EXPECT_TRUE(a.bus().irq(5)) << "not acknowledged";
    board.withdraw();
}

TEST(BringUp, NoCardFailsTheLoad) {
    platform::Kernel kernel(virtual_kernel());
    auto machine = sim::Machine::build_default();
    hal::ResourceMap map(kernel.registry());
    map.publish_machine(*machine);
    hal::Hal hal(*machine, kernel.interrupts(), &map);
    driver::ErrorReporter reporter;
    std::string said;
    reporter.add_listener([&](const driver::Report& r) { said = driver::to_utf8(r.text); });
    VendorContext ctx;
    ctx.reporter = &reporter;
    ctx.row = find_cpu_model(std::string_view("BIT3"));
    ctx.kernel = &kernel;
    ctx.hal = &hal;
    VendorInitArgs args;
    args.registry_path = Adapter::kServiceKey;
    EXPECT_EQ(ctx.row->ops->Vendor_Init(ctx, args), platform::STATUS_ADAPTER_HARDWARE_ERROR);
    EXPECT_NE(said.find("Couldn't find the Bit3 PCI/VME Bridge Vendor 108a, Device ID 1, searched PCI bus 0..2, "
                        "slots 1..20."),
              std::string::npos)
        << said;
}

// A VME chassis without power at load: the load goes on with the link
// down, and the status timer brings the adapter back when power returns.
TEST(BringUp, VmeSideOffAtLoadComesBackLater) {
    Adapter a("remote_power = no\n");
    ASSERT_EQ(a.init(), platform::STATUS_SUCCESS);
    EXPECT_TRUE(a.said_text("Couldn't detect VME side of Bit3 (cable or VME chassis off?)"));
    a.settle();
    a.settle();
    EXPECT_EQ(a.said_count("Couldn't detect VME side"), 1u) << "while the link is down the timer says nothing";
    a.adapter().set_remote_power(true);
    a.settle();  // the remote card is reset
    EXPECT_TRUE(a.adapter().remote_on_bus());
    EXPECT_FALSE(a.said_text("Bit3 VME Interface Restored."));
    a.settle();  // and set up again
    EXPECT_TRUE(a.said_text("Bit3 VME Interface Restored."));
    EXPECT_TRUE(a.round_trip(0x50));
}

// A power cycle of the VME chassis while the driver runs: the link goes
// down at the next check, the remote card (which waits for a reset after
// power-up) is reset and set up again, mapped pages included.
TEST(BringUp, RemotePowerCycleIsRestored) {
    Adapter a;
    a.bring_up();
    grammar::Request r;
    r.kind = grammar::RequestKind::mapped;
    r.part = master_range(grammar::VmeSpace::a32, 0xA000, 0x100);
    ASSERT_TRUE(a.ctx.ops().Vendor_Open_Master(a.ctx, r));
    const std::uint32_t word = a.adapter().map_register(0);
    a.adapter().set_remote_power(false);
    a.adapter().set_remote_power(true);
    EXPECT_FALSE(a.round_trip(0x60)) << "the remote card waits for its reset";
    a.said.clear();
    for (int i = 0; i < 3; ++i) a.settle();
    EXPECT_TRUE(a.said_text("Bit3 VME Interface Restored."));
    EXPECT_EQ(a.adapter().map_register(0), word);
    EXPECT_TRUE(a.round_trip(0x61));
    a.ctx.ops().Vendor_Close_Master(a.ctx, r);
}

TEST(BringUp, BoardValuesAndTheirRules) {
    struct Case {
        std::vector<std::pair<const char*, std::uint32_t>> values;
        const char* message;  // null: accepted
    } cases[] = {
        {{{"B3_BRQ", 4}}, "Bus request level key B3_BRQ must be between 0..3, not 4"},
        {{{"B3_VME_CSR_REG", 0x2010}}, "Bit3 A16 IO address must be multiple of 32 and between 0 .. 0xffff, not 2010h"},
        {{{"B3_VME_CSR_REG", 0x10000}},
         "Bit3 A16 IO address must be multiple of 32 and between 0 .. 0xffff, not 10000h"},
        {{{"B3_DUALPORT_LOW", 0x20000}, {"B3_DUALPORT_HIGH", 0x1FFFF}},
         "Bit3 Dualport base (20000h) must be less than top (1FFFFh)"},
        {{{"B3_DUALPORT_LOW", 0x10000}, {"B3_DUALPORT_HIGH", 0x2FFFF}},
         "Bit3 Dualport base must start on even multiple of length (10000h)"},
        {{{"B3_PCIWIN_LOW", 0x80000000}, {"B3_PCIWIN_HIGH", 0x7FFFFFFF}},
         "Bit3 VME window on PCI base (80000000h) must be less than top (7FFFFFFFh)"},
        {{{"B3_PCIWIN_LOW", 0x00100000}, {"B3_PCIWIN_HIGH", 0x002FFFFF}},
         "Bit3 VME via PCI base must start on even multiple of length (100000h)"},
        {{{"B3_PCIWIN_LOW", 0x00100000}, {"B3_PCIWIN_HIGH", 0x001FFFFF}},
         "Bit3 VME via PCI base must start on a 16MB (0x1000000) boundary not (100000h)"},
        {{{"B3_VME_ISR", 0x100}}, "Bit3 B3_VME_ISR must be 0xff or less, not 100h"},
        {{{"B3_VME_ISR", 0x81}}, "Bit3 B3_VME_ISR can't enable both PT and VME IRQ 7"},
        {{{"B3_VME_INT", 0x1FF}}, "Bit3 B3_VME_INT must be 0xff or less, not 1FFh"},
        {{{"B3_VME_ISR", 0x7E}, {"B3_VME_INT", 0x06}},
         "Bit3 B3_VME_ISR & B3_VME_INT can't handle interrupts which may be generated (6h)"},
        {{{"B3_VME_ISR", 0x7F}, {"B3_VME_INT", 0x81}}, nullptr},  // only bit 0 in both
        {{{"B3_BRQ", 2}, {"B3_DUALPORT_LOW", 0x40000000}, {"B3_DUALPORT_HIGH", 0x4000FFFF}}, nullptr},
    };
    for (const Case& c : cases) {
        Adapter a;
        for (const auto& [name, value] : c.values) a.set_value(name, value);
        const platform::NTSTATUS s = a.init();
        if (!c.message) {
            EXPECT_EQ(s, platform::STATUS_SUCCESS) << c.values[0].first;
            continue;
        }
        EXPECT_EQ(s, platform::STATUS_ADAPTER_HARDWARE_ERROR) << c.message;
        EXPECT_TRUE(a.said_text(c.message)) << c.message << " / " << (a.said.empty() ? "" : a.said.back());
        EXPECT_TRUE(a.claimed().lists.empty() || a.claimed().lists[0].partials.empty()) << "the claim was given back";
    }
}

TEST(BringUp, TimeoutSettingsTheAdapterCannotHonour) {
    Adapter a;
    a.parameters.BERRTIMEOUT = 64;
    a.parameters.BARBTIMEOUT = 16;
    ASSERT_EQ(a.init(), platform::STATUS_SUCCESS);
    EXPECT_TRUE(a.said_text("Bit3 617 can only offer 0 or 48 microsecond bus error timeouts. Use Helmcraft Settings."));
    EXPECT_TRUE(a.said_text("ERROR: This board does not have a bus arbitration timeout."));
    Adapter b;
    b.parameters.BERRTIMEOUT = 48;
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
    EXPECT_FALSE(b.said_text("microsecond"));
    EXPECT_EQ(b.control(VC_BUS_ERROR_TIMEOUT), 48u);
}

}  // namespace
}  // namespace tarnwick::backends::bit3::testing

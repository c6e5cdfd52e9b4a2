// Bring-up of the RADSTONESE1 board: the chip found and checked, the access
// map placed (and its end clamped), the claim, the model record, the
// interrupt line, refusals, and shutdown giving everything back.

#include "driver/backends/tsi148/tests/fixture.h"
#include "sim/universe/chassis.h"

namespace tarnwick::backends::tsi148::testing {
namespace {

using hal::ResourceType;

TEST(Bringup, FindsTheChipClaimsAndFillsTheModelRecord) {
    Board b;
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << (b.said.empty() ? "" : b.said.back());
    Tsi148State& st = b.state();
    EXPECT_EQ(st.pci_bus, 0u);
    EXPECT_EQ(st.pci_device, sim::tsi148::kChipSlot);
    EXPECT_EQ(st.register_base, b.chip().bar_address(0));
    // 512 MB of RAM: the map starts above it and ends at 7FFFFFFFh.
    EXPECT_EQ(st.map_start, 0x20000000u);
    EXPECT_EQ(st.map_end, 0x7FFFFFFFu);
    EXPECT_EQ(st.window_size, ((0x60000000u - 0x200000u) / 7) & ~0xFFFFu);
    EXPECT_EQ(st.windows[7].pci_base + st.window_size - 1, st.map_start + 0x200000 + 7 * st.window_size - 1);
    EXPECT_LE(st.windows[7].pci_base + st.window_size - 1, st.map_end);
    // The claim: the shared interrupt, the register block, the map.
    const hal::ResourceList list = b.claimed();
    ASSERT_EQ(list.lists.size(), 1u);
    bool irq = false, block = false;
    std::uint64_t map_bytes = 0;
    for (const auto& d : list.lists[0].partials) {
        if (d.type == ResourceType::interrupt) irq = d.share == hal::ShareDisposition::shared && d.level == 11;
        if (d.type == ResourceType::memory && d.start == st.register_base) block = d.length == 0x1000;
        if (d.type == ResourceType::memory && d.start >= st.map_start && d.start <= st.map_end) map_bytes += d.length;
    }
    EXPECT_TRUE(irq);
    EXPECT_TRUE(block);
    EXPECT_EQ(map_bytes, st.map_end - st.map_start + 1);
    // The model record.
    const SystemInformation& info = st.information;
    EXPECT_EQ(info.vendor, "RADSTONE");
    EXPECT_EQ(info.model, "ScreamingEagle");
    EXPECT_EQ(info.revision, 1);
    EXPECT_EQ(info.pci_vendor, 0x10E3u);
    EXPECT_EQ(info.pci_device, 0x0148u);
    EXPECT_EQ(info.pci_slot, sim::tsi148::kChipSlot);
    EXPECT_EQ(info.devsel_timing, 1u);
    EXPECT_EQ(info.pci_abilities, "PRE: 0 INTP: 1 FAST: 0 CLSZ: 0 P66M: 0 CAPL 1 SERR 1 PERR 1 MSTR 1 MEMSP 1 IOS 0");
    EXPECT_EQ(info.pci_class,
              "Base, sub class: 6, 80h. Program Interface: 0. Rev: 1. Max Latency: 0 clks. Min Grant 0 ns.");
    // Quiet: SYSFAIL released, nothing enabled, every source routed to INTA.
    EXPECT_FALSE(b.bus().line(sim::vme::Line::Sysfail));
    EXPECT_EQ(b.reg_value(reg::INTEN), 0u);
    EXPECT_EQ(b.reg_value(reg::INTEO), reg::kIntSources);
    EXPECT_EQ(b.reg_value(reg::INTM1) | b.reg_value(reg::INTM2), 0u);
    EXPECT_EQ(b.reg_value(reg::VICR) & 0xFF, 0x0Fu);
    EXPECT_EQ(b.bus().bus_timeout(), std::chrono::microseconds(512));
    // One shareable, level-sensitive line.
    InterruptLineInfo line;
    std::uint8_t sync = 0;
    ASSERT_EQ(Vendor_Interrupt_Info(b.ctx, 0, line, sync), LineInfo::described);
    EXPECT_EQ(line.shareable, 1);
    EXPECT_EQ(line.mode, InterruptMode::LevelSensitive);
    EXPECT_GE(sync, line.irql);
    EXPECT_EQ(Vendor_Interrupt_Info(b.ctx, 1, line, sync), LineInfo::no_more_lines);
}

TEST(Bringup, DefaultListIsSound) {
    EXPECT_EQ(batch_fault(tsi148_field_table(), default_register_list()), std::nullopt);
}

// Memory claimed by another driver before the load, to shape the free range.
void claim_elsewhere(Board& b, std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ranges) {
    ResourceClaims other(b.kernel.registry(), "Other Driver", "Other");
    hal::FullDescriptor full;
    full.interface_type = hal::InterfaceType::pci;
    for (const auto& [start, length] : ranges)
        full.partials.push_back(hal::PartialDescriptor::memory(start, static_cast<std::uint32_t>(length),
                                                               hal::ShareDisposition::driver_exclusive));
    hal::ResourceList list;
    list.lists.push_back(full);
    ASSERT_FALSE(other.claim(list).conflict_detected);
}

TEST(Bringup, AccessMapEndIsClampedAndItsSizeChecked) {
    // Everything between the RAM and the PCI window but the given hole, and
    // the PCI window above the chip's register block.
    struct Case {
        std::uint64_t hole_start, hole_length;
        std::uint64_t start, end;  // 0: refused
    };
    const Case cases[] = {
        // A free range above 80000000h: at most 2 GB from its start, never
        // an end before the start.
        {0x90000000, 0x50000000, 0x90000000, 0xDFFFFFFF},
        // 7200000h bytes are enough; 7100000h are not.
        {0x30000000, 0x7200000, 0x30000000, 0x371FFFFF},
        {0x30000000, 0x7100000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hole_length);
        Board b;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;
        claim_elsewhere(b, {{0x20000000, c.hole_start - 0x20000000},
                            {c.hole_start + c.hole_length, 0xE0000000 - (c.hole_start + c.hole_length)},
                            {0xE0010000, 0xFEC00000 - 0xE0010000}});
        if (c.start) {
            ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << (b.said.empty() ? "" : b.said.back());
            EXPECT_EQ(b.state().map_start, c.start);
            EXPECT_EQ(b.state().map_end, c.end);
            const std::uint64_t last = b.state().windows[7].pci_base + b.state().window_size - 1;
            EXPECT_LE(last, c.end);
            EXPECT_GT(last, b.state().windows[1].pci_base);
        } else {
            EXPECT_EQ(b.init(), platform::STATUS_INSUFFICIENT_RESOURCES);
            EXPECT_TRUE(b.said_text("Need at least 7200000h bytes of unused PCI address space locate VME access map."));
            EXPECT_TRUE(b.claimed().lists.empty());
        }
    }
}

TEST(Bringup, OtherRevisionsAndMissingChipsAreRefused) {
    {
        sim::tsi148::ChassisOptions o;
        o.revision = 2;
        Board b(o);
        EXPECT_EQ(b.init(), platform::STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_TRUE(b.said_text("WARNING: Support for Tsi148 Rev 1. Unsupported TSI148 Chip Revision: 2h"));
    }
    // The Universe board's chassis has no TSI148.
    backends::testing::BoardHarness<sim::universe::Chassis> other(
        "RADSTONESE1", [](platform::Clock& clock) { return sim::universe::build_chassis_for_row("XVME655", clock); });
    EXPECT_EQ(other.init(), platform::STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(
        other.said_text("Couldn't find the TSI148 PCI / VME Interface chip ID, searched PCI bus 0..10, slots 1..20."));
}

TEST(Bringup, ShutdownGivesEverythingBack) {
    Board b;
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
    ASSERT_FALSE(b.claimed().lists.empty());
    Vendor_Shutdown(b.ctx);
    EXPECT_TRUE(b.claimed().lists.empty() || b.claimed().lists[0].partials.empty());
    EXPECT_EQ(b.reg_value(reg::GCSR_CSR) & reg::kGcsrMen, 0u);
    EXPECT_FALSE(b.state().owned);
    b.ctx.state.reset();
}

}  // namespace
}  // namespace tarnwick::backends::tsi148::testing

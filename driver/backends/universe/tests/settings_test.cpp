// What bring-up leaves behind on the board: registry settings in the chip,
// lamps and SYSFAIL, the LINT output per board, the access map's place, the
// byte-swap hardware, interrupt lines and the status poll.

#include "driver/backends/universe/tests/fixture.h"
#include "driver/transfer/transfer_record.h"
#include "sim/vme/types.h"

namespace tarnwick::backends::universe::testing {
namespace {

constexpr std::uint32_t kAsBefore = ~0u;

TEST(Settings, RegistryValuesReachTheChip) {
    struct Case {
        std::uint32_t syscon, sysarb, berr, barb;
        std::uint32_t want_syscon, want_varb, want_vbto, want_varbto;
    };
    // 0 sets SYSCON and priority arbitration, 1 clears them; unknown values
    // leave the chip as it was (its power-up pin makes it system controller).
    const Case cases[] = {
        {0, 0, 64, 256, 1, 1, 3, 2},
        {1, 1, 1024, 16, 0, 0, 7, 1},
        {driver::kNotSet, 7, 100, 3, 1, kAsBefore, kAsBefore, kAsBefore},
    };
    for (const Case& c : cases) {
        Board b("XVME655");
        const std::uint32_t misc = static_cast<std::uint32_t>(b.chip().read_register(0x404));
        auto want = [](std::uint32_t w, std::uint32_t before) { return w == kAsBefore ? before : w; };
        b.parameters.SYSCON = c.syscon;
        b.parameters.SYSARB = c.sysarb;
        b.parameters.BERRTIMEOUT = c.berr;
        b.parameters.BARBTIMEOUT = c.barb;
        ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
        UniverseState& st = b.state();
        EXPECT_EQ(st.read(MISC_CTL_SYSCON), c.want_syscon) << c.syscon;
        EXPECT_EQ(st.read(MISC_CTL_VARB), want(c.want_varb, misc >> 26 & 1)) << c.sysarb;
        EXPECT_EQ(st.read(MISC_CTL_VBTO), want(c.want_vbto, misc >> 28)) << c.berr;
        EXPECT_EQ(st.read(MISC_CTL_VARBTO), want(c.want_varbto, misc >> 24 & 3)) << c.barb;
    }
}

TEST(Settings, SysfailReleasedAndLampsShowPass) {
    Board b("XVME655");
    EXPECT_TRUE(b.bus().line(sim::vme::Line::Sysfail));
    EXPECT_TRUE(b.chassis.board->panel()->fail_lamp_lit());
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
    EXPECT_FALSE(b.bus().line(sim::vme::Line::Sysfail));
    EXPECT_FALSE(b.chassis.board->panel()->fail_lamp_lit());
    EXPECT_TRUE(b.chassis.board->panel()->pass_lamp_lit());
    std::uint32_t v = 9;
    EXPECT_EQ(Vendor_Control(b.ctx, VC_FAIL_LAMP_QUERY, 0, &v), platform::STATUS_SUCCESS);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(Vendor_Control(b.ctx, VC_FAIL_LAMP_SET, 1, nullptr), platform::STATUS_SUCCESS);
    EXPECT_TRUE(b.chassis.board->panel()->fail_lamp_lit());
    EXPECT_EQ(Vendor_Control(b.ctx, VC_FAIL_LAMP_QUERY, 0, &v), platform::STATUS_SUCCESS);
    EXPECT_EQ(v, 1u);
}

TEST(Settings, LocalInterruptsGoToTheBoardsOutput) {
    struct Case {
        const char* row;
        std::uint32_t lint;
    };
    const Case cases[] = {{"XVME655", 0}, {"MXPX2", 5}, {"THLSPNTX3", 5}, {"LDGV5A", 1}, {"SBSV5B", 1}};
    for (const Case& c : cases) {
        Board b(c.row);
        ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << c.row;
        UniverseState& st = b.state();
        for (Field f : {LINT_MAP0_VIRQ7, LINT_MAP0_VOWN, LINT_MAP1_DMA, LINT_MAP1_ACFAIL})
            EXPECT_EQ(st.read(f), c.lint) << c.row;
        if (st.revision != 0) {
            EXPECT_EQ(st.read(LINT_MAP2_MBOX0), c.lint) << c.row;
        }
    }
}

TEST(Settings, AccessMapFitsBelow4GbOnTheSpecialImageGrid) {
    struct Case {
        const char* hole;    // extra reserved memory
        std::uint64_t base;  // 0: refused
    };
    const Case cases[] = {
        {"", 0x10000000},
        // A 16 MB claim at 256 MB: the first 64 MB boundary after it.
        {"base = 0x10000000\nsize = 0x1000000\n", 0x14000000},
        // A claim in the middle leaves no range large enough: refused.
        {"base = 0x40000000\nsize = 0x10000000\n", 0},
    };
    for (const Case& c : cases) {
        sim::universe::ChassisOptions o;
        if (*c.hole) o.extra = std::string("[device hole]\nkind = reserved\n") + c.hole + "\n";
        Board b("XVME655", o);
        if (c.base) {
            ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << c.hole;
            EXPECT_EQ(b.state().map_base, c.base);
        } else {
            EXPECT_EQ(b.init(), platform::STATUS_INSUFFICIENT_RESOURCES);
            EXPECT_TRUE(b.said_text("No free memory to locate VME access map?"));
            EXPECT_TRUE(b.claimed().lists.empty());
        }
    }
}

// A mapped open that asks for byte swapping, on boards with and without
// swap hardware.
grammar::Request mapped(grammar::TransferWidth w, bool swap) {
    grammar::Request r;
    r.kind = grammar::RequestKind::mapped;
    grammar::MasterPart m = master_range(grammar::VmeSpace::a32, 0xA000, 0x100, w);
    m.byte_swap = swap;
    m.bus_release = grammar::BusRelease::time_or_done;
    r.part = m;
    return r;
}

TEST(Settings, SwapHardwareTakesCompatibleUsersOnly) {
    using grammar::TransferWidth;
    Board b("SBSV5B");
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
    auto wide = mapped(TransferWidth::d64, true);
    EXPECT_FALSE(Vendor_Open_Master(b.ctx, wide));
    EXPECT_TRUE(b.said_text("Parameter error: The V5B byte swapping hardware supports D16 or D32 only."));
    auto d32 = mapped(TransferWidth::d32, true);
    ASSERT_TRUE(Vendor_Open_Master(b.ctx, d32));
    EXPECT_EQ(b.hal->read_port_uchar(0x2A4) >> 2 & 3, 0u);  // master: 32-bit swap
    auto d16 = mapped(TransferWidth::d16, true);
    EXPECT_FALSE(Vendor_Open_Master(b.ctx, d16));
    EXPECT_TRUE(b.said_text("Parameter error: The byte swapping hardware is in use in an incompatible mode."));
    auto plain = mapped(TransferWidth::d32, false);
    EXPECT_FALSE(Vendor_Open_Master(b.ctx, plain));
    Vendor_Close_Master(b.ctx, d32);
    EXPECT_EQ(b.hal->read_port_uchar(0x2A4) >> 2 & 3, 1u);  // no swap again
    EXPECT_TRUE(Vendor_Open_Master(b.ctx, plain));
    Vendor_Close_Master(b.ctx, plain);

    Board other("XVME655");
    ASSERT_EQ(other.init(), platform::STATUS_SUCCESS);
    auto swapped = mapped(TransferWidth::d32, true);
    EXPECT_FALSE(Vendor_Open_Master(other.ctx, swapped));
    EXPECT_TRUE(other.said_text("mapping with swapping can only happen with 8 byte maximum transfers."));
}

TEST(Settings, InterruptLinesPerRow) {
    struct Case {
        const char* row;
        unsigned lines;
        bool shared;
        InterruptMode mode;
    };
    const Case cases[] = {
        {"XVME655", 2, false, InterruptMode::LevelSensitive},  // the chip and the panel switch
        {"GMSV254", 1, false, InterruptMode::LevelSensitive},
        {"SOL", 1, true, InterruptMode::LevelSensitive},
    };
    for (const Case& c : cases) {
        Board b(c.row);
        ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << c.row;
        std::uint8_t sync = 0;
        unsigned n = 0;
        InterruptLineInfo line;
        while (n < kMaxInterruptLines && Vendor_Interrupt_Info(b.ctx, n, line, sync) == LineInfo::described) {
            if (n == 0) {
                EXPECT_EQ(line.shareable != 0, c.shared) << c.row;
                EXPECT_EQ(line.mode, c.mode) << c.row;
            } else {
                EXPECT_EQ(line.mode, InterruptMode::Latched) << c.row;
            }
            EXPECT_GE(sync, line.irql);
            ++n;
        }
        EXPECT_EQ(n, c.lines) << c.row;
    }
}

TEST(Settings, ControlCodesOfTheBoardPorts) {
    Board ldg("LDGV5A");
    ldg.parameters.VMEDOESLCLRESET = 1;
    ASSERT_EQ(ldg.init(), platform::STATUS_SUCCESS);
    std::uint32_t v = 7;
    auto control = [&](Board& b, std::uint32_t code, std::uint32_t arg) {
        v = 7;
        EXPECT_EQ(Vendor_Control(b.ctx, code, arg, &v), platform::STATUS_SUCCESS) << code;
        return v;
    };
    // Bring-up darkened the FAIL lamp: bit 7 set, reported as not lit.
    EXPECT_TRUE(ldg.chassis.board->ldg_ports()->fail_lamp_bit());
    EXPECT_EQ(control(ldg, VC_FAIL_LAMP_QUERY, 0), 0u);
    control(ldg, VC_FAIL_LAMP_SET, 1);
    EXPECT_EQ(control(ldg, VC_FAIL_LAMP_QUERY, 0), 1u);
    EXPECT_FALSE(ldg.chassis.board->ldg_ports()->fail_lamp_bit());
    // The registry asked for local reset by SYSRESET (code 29 with 2: bit 0
    // clear); the panel reset setting is not set (code 30 with 1: bit 4 set).
    EXPECT_EQ(control(ldg, VC_LOCAL_RESET, 0), 0u);
    EXPECT_EQ(control(ldg, VC_PANEL_RESET, 0), 1u);
    EXPECT_EQ(ldg.hal->read_port_uchar(0x2A0) & 0x11u, 0x10u);
    EXPECT_EQ(control(ldg, VC_PANEL_RESET, 2), 0u);
    EXPECT_EQ(control(ldg, VC_LOCAL_RESET, 1), 1u);
    EXPECT_EQ(ldg.hal->read_port_uchar(0x2A0) & 0x11u, 0x01u);

    Board xycom("XVME655");
    ASSERT_EQ(xycom.init(), platform::STATUS_SUCCESS);
    EXPECT_EQ(control(xycom, VC_LOCAL_RESET, 0), 0xFFFFFFFFu);  // cannot tell
    EXPECT_EQ(control(xycom, VC_BUS_LOCK, 1), 1u);
    EXPECT_EQ(control(xycom, VC_BUS_LOCK, 0), 1u);
    EXPECT_EQ(xycom.state().read(MAST_CTL_VOWN_ACK), 1u);
    EXPECT_EQ(control(xycom, VC_BUS_LOCK, 2), 0u);
    EXPECT_EQ(xycom.state().read(MAST_CTL_VOWN_ACK), 0u);
    EXPECT_EQ(Vendor_Control(xycom.ctx, VC_BUS_LOCK, 3, &v), platform::STATUS_INVALID_PARAMETER);
    SystemInformationRecord record{};
    ASSERT_EQ(Vendor_Control(xycom.ctx, VC_SYSTEM_INFORMATION, 0, &record), platform::STATUS_SUCCESS);
    const SystemInformation info = SystemInformation::decode(record);
    EXPECT_EQ(info.vendor, "XYCOM");
    EXPECT_EQ(info.pci_vendor, 0x10E3u);
    EXPECT_EQ(info.pci_slot, xycom.state().pci_device);
    EXPECT_TRUE(info.pci_abilities.starts_with("TFBBC: "));
    EXPECT_TRUE(info.pci_class.starts_with("Base, sub class: 6, 80h."));
}

TEST(Settings, BoardRegistersTheBringUpSets) {
    {
        Board b("VMIVME7587");
        ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << (b.said.empty() ? "" : b.said.back());
        // System base word: bits 0..10 cleared, bit 11 set.
        EXPECT_EQ(b.chassis.board->vmic_bridge()->system_base_word() & 0xFFFu, 0x800u);
    }
    for (const char* row : {"VMIVME7740", "VMIVME7750"}) {
        Board b(row);
        ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << row;
        EXPECT_EQ(b.chassis.board->swap_registers()->byte(1) & 0x0Cu, 0x0Cu) << row;
    }
    {
        Board b("SBSV5B");
        ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
        EXPECT_TRUE(b.state().v5_bios);
        EXPECT_EQ(b.hal->read_pci_config32(0, hal::PciSlotNumber{4, 0}, 0x3C).value() & 0xFFu, 15u);
        EXPECT_EQ(b.chassis.board->chipset(2)->extra_byte(0x4D), 15u);
    }
}

TEST(Settings, HeldOffBusLinesComeBackWhileWatched) {
    Board b("XVME655");
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
    UniverseState& st = b.state();
    st.watchers[kSourceSysfail] = 1;  // someone waits on SYSFAIL, nobody on ACFAIL
    st.write(LINT_EN_SYSFAIL, 1);
    st.write(LINT_EN_ACFAIL, 1);
    hold_off_source(b.ctx, st, kSourceSysfail);
    hold_off_source(b.ctx, st, kSourceAcfail);
    EXPECT_EQ(st.read(LINT_EN_SYSFAIL), 0u);
    EXPECT_EQ(st.read(LINT_EN_ACFAIL), 0u);
    b.kernel.advance_and_run(4'000'000);  // 0.4 s: still held off
    EXPECT_EQ(st.read(LINT_EN_SYSFAIL), 0u);
    b.kernel.advance_and_run(2'000'000);  // past 0.5 s
    EXPECT_EQ(st.read(LINT_EN_SYSFAIL), 1u);
    EXPECT_EQ(st.read(LINT_EN_ACFAIL), 0u);  // nobody watches it
    // Firing again at once: the next re-enable waits until a second has
    // passed since the last one.
    hold_off_source(b.ctx, st, kSourceSysfail);
    b.kernel.advance_and_run(6'000'000);  // 0.6 s after the re-enable... not yet a second
    EXPECT_EQ(st.read(LINT_EN_SYSFAIL), 0u);
    b.kernel.advance_and_run(5'000'000);
    EXPECT_EQ(st.read(LINT_EN_SYSFAIL), 1u);
    // Any operation re-enables too, once the second is up, without waiting
    // for the timer.
    b.kernel.advance_and_run(12'000'000);
    hold_off_source(b.ctx, st, kSourceSysfail);
    b.kernel.advance_and_run(1'000'000);
    EXPECT_EQ(st.read(LINT_EN_SYSFAIL), 0u);
    std::uint32_t lamp = 0;
    EXPECT_EQ(Vendor_Control(b.ctx, VC_FAIL_LAMP_QUERY, 0, &lamp), platform::STATUS_SUCCESS);
    EXPECT_EQ(st.read(LINT_EN_SYSFAIL), 1u);
    // The same for the check of a mapped request.
    b.kernel.advance_and_run(12'000'000);
    hold_off_source(b.ctx, st, kSourceSysfail);
    b.kernel.advance_and_run(1'000'000);
    EXPECT_EQ(st.read(LINT_EN_SYSFAIL), 0u);
    grammar::MasterPart m = master_range(grammar::VmeSpace::a24, 0, 0x100);
    m.bank_size = 0x100;
    Vendor_Check_Master(b.ctx, m);
    EXPECT_EQ(st.read(LINT_EN_SYSFAIL), 1u);
}

// A read of empty VME space without error handling: the chip answers with
// a target abort that stays latched until a poll finds it.
void read_empty_space(Board& b) {
    std::vector<std::byte> data(4);
    transfer_range(b.ctx, master_range(grammar::VmeSpace::a32, 0, 4), data, false);
}

TEST(Settings, StatusPollRunsEverySecondWhileOpen) {
    Board b("XVME655");
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
    ASSERT_EQ(Vendor_First_Open(b.ctx), platform::STATUS_SUCCESS);
    UniverseState& st = b.state();
    read_empty_space(b);
    ASSERT_EQ(st.read(PCI_CSR_S_TA), 1u);
    b.kernel.advance_and_run(10'000'000);  // one second
    EXPECT_EQ(st.read(PCI_CSR_S_TA), 0u);
    EXPECT_TRUE(b.said_text("Univ sent PCI target abort."));
    std::uint32_t errors = 0;
    EXPECT_EQ(Vendor_Control(b.ctx, VC_BUS_ERROR_COUNT, 0, &errors), platform::STATUS_SUCCESS);
    EXPECT_GE(errors, 1u);
    // After the last close the poll stops.
    Vendor_Last_Close(b.ctx);
    b.said.clear();
    read_empty_space(b);
    b.kernel.advance_and_run(20'000'000);
    EXPECT_FALSE(b.said_text("Univ sent PCI target abort."));
    EXPECT_EQ(st.read(PCI_CSR_S_TA), 1u);
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing

// Bring-up of every board row on its simulated personality: what is claimed,
// where the registers and the access map end up, the row fallback, the
// PCI-to-PCI bridge and the refusals.

#include "driver/backends/universe/field_table.h"
#include "driver/backends/universe/tests/fixture.h"
#include "driver/transfer/transfer_record.h"

namespace tarnwick::backends::universe::testing {
namespace {

using hal::ResourceType;
using hal::ShareDisposition;

struct RowCase {
    const char* row;
    bool shared;
    std::uint32_t port;   // first board port claimed, 0 for none
    std::uint32_t ports;  // its length
    bool behind_bridge;
};

const RowCase kRows[] = {
    {"XVME655", false, 0x218, 2, false}, {"GMSV254", false, 0, 0, false},     {"VMIVME7587", false, 0, 0, false},
    {"DYNDPC1", false, 0, 0, false},     {"SOL", true, 0, 0, false},          {"LDGV5A", false, 0x2A0, 4, false},
    {"ORVP5", false, 0, 0, false},       {"DYNDRC1", false, 0, 0, false},     {"CDCNAP5", false, 0, 0, false},
    {"SBSV5B", false, 0x2A0, 5, false},  {"XVME653", false, 0x218, 2, false}, {"XVME653U1", false, 0x218, 2, false},
    {"ESI640", false, 0, 0, false},      {"ELTA586", false, 0, 0, false},     {"ORVP7", true, 0, 0, false},
    {"MXPX2", true, 0, 0, false},        {"CTVPPSE", false, 0x210, 8, false}, {"THLSPNTX3", true, 0, 0, false},
    {"VMIVME7740", false, 0, 0, false},  {"VMIVME7750", true, 0, 0, true},    {"ESI660", true, 0, 0, false},
};

// Holds no state of its own: each run builds a fresh Board from its RowCase, so one row's claims
// cannot leak into the next.
class EveryRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(EveryRow, BringsUpAndClaims) {
    const RowCase& c = GetParam();
    Board b(c.row);
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << (b.said.empty() ? "" : b.said.back());
    UniverseState& st = b.state();
    EXPECT_TRUE(st.owned);
    // The access map lies below 4 GB, on the special image's 64 MB grid.
    EXPECT_GE(st.map_base, kLowestMapBase);
    EXPECT_EQ(st.map_base % kSlsiAlignment, 0u);
    EXPECT_LE(st.map_base + kAccessMapSize, 0x100000000ull);
    // The registers answer at the base the back-end chose, outside the map.
    EXPECT_TRUE(st.register_base >= st.map_base + kAccessMapSize || st.register_base < st.map_base);
    EXPECT_EQ(st.read(PCI_ID_VID), 0x10E3u);
    EXPECT_EQ(static_cast<std::uint64_t>(st.read(PCI_BS0_BS)) << 12, st.register_base);
    // I/O decoding is on only when one of the chip's BARs holds an I/O range.
    bool io_bar = false;
    for (std::uint32_t bar : {0x10u, 0x14u}) {
        const std::uint32_t v = b.hal->read_pci_config32(st.pci_bus, hal::PciSlotNumber{st.pci_device, 0}, bar).value();
        io_bar |= (v & 1) != 0 && (v & ~3u) != 0;
    }
    EXPECT_EQ(st.read(PCI_CSR_IOS), io_bar ? 1u : 0u);
    EXPECT_EQ(st.read(PCI_CSR_MS), 1u);
    EXPECT_EQ(st.read(PCI_CSR_BM), 1u);
    EXPECT_EQ(st.information.pci_vendor, 0x10E3u);

    const hal::ResourceList claim = b.claimed();
    ASSERT_EQ(claim.lists.size(), c.behind_bridge ? 2u : 1u);
    const auto& first = claim.lists[0].partials;
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].type, ResourceType::memory);
    EXPECT_EQ(first[0].start, st.map_base);
    std::uint64_t map_bytes = 0;
    bool irq = false, registers = false, port = false;
    for (const auto& full : claim.lists)
        for (const auto& d : full.partials) {
            if (d.type == ResourceType::memory && d.start >= st.map_base && d.start < st.map_base + kAccessMapSize)
                map_bytes += d.length;
            if (d.type == ResourceType::interrupt && d.level == st.interrupt.level) {
                irq = true;
                EXPECT_EQ(d.share == ShareDisposition::shared, c.shared);
            }
            if (d.type == ResourceType::memory && d.start == st.register_base) registers = true;
            if (d.type == ResourceType::port && d.start == c.port) {
                port = true;
                EXPECT_EQ(d.length, c.ports);
            }
        }
    EXPECT_TRUE(b.round_trip(0x40)) << "master cycles through the access map";
    EXPECT_EQ(map_bytes, kAccessMapSize);
    // The claimed interrupt is the line the chip's pin (INTA#) is wired to.
    const std::uint32_t misc1 =
        b.hal->read_pci_config32(st.pci_bus, hal::PciSlotNumber{st.pci_device, 0}, 0x3C).value();
    EXPECT_EQ(misc1 >> 8 & 0xFF, 1u);
    EXPECT_EQ(st.interrupt.level, misc1 & 0xFF);
    EXPECT_TRUE(irq);
    EXPECT_TRUE(registers);
    EXPECT_EQ(port, c.port != 0);
}

// The row name becomes part of the test name, so names in kRows must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, EveryRow, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.row); });

TEST(BringUp, InstalledRowsUseThisBackEnd) {
    for (const CpuModelRow& r : cpu_model_table())
        EXPECT_EQ(r.ops == &kOps, r.backend == BackendKind::Universe) << driver::to_utf8(r.name);
}

// The Base_Address setting moves the registers; a base inside the access
// map or off the 4 KB grid goes just above the map, 0 keeps the assigned one.
TEST(BringUp, RegistersMoveWhereTheSettingAsks) {
    struct Case {
        std::uint32_t setting;
        enum { exact, above_map, assigned } where;
    };
    for (const Case c :
         {Case{0xFEDF0000u, Case::exact}, Case{0xFEAD0000u, Case::exact}, Case{0x20000000u, Case::above_map},
          Case{0xFEDF0800u, Case::above_map}, Case{0, Case::assigned}}) {
        SCOPED_TRACE(c.setting);
        Board b("XVME655");
        b.parameters.Base_Address = c.setting;
        ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << (b.said.empty() ? "" : b.said.back());
        UniverseState& st = b.state();
        std::uint64_t want = c.setting;
        if (c.where == Case::above_map) {
            want = st.map_base + kAccessMapSize;
        } else if (c.where == Case::assigned) {
            want = 0;
            const hal::ResourceList claim = b.claimed();
            for (const auto& d : claim.lists[0].partials)
                if (d.type == ResourceType::memory && d.length == 0x1000) want = d.start;
            EXPECT_NE(want, 0u);
            EXPECT_NE(want, 0xFEDF0000u);
        }
        if (c.setting == 0x20000000u) {
            ASSERT_TRUE(st.map_base <= c.setting && c.setting < st.map_base + kAccessMapSize);
        }
        EXPECT_EQ(st.register_base, want);
        EXPECT_EQ(static_cast<std::uint64_t>(st.read(PCI_BS0_BS)) << 12, want);
        EXPECT_EQ(st.read(PCI_ID_VID), 0x10E3u);
        EXPECT_TRUE(b.round_trip(0x11));
    }
}

TEST(BringUp, FirstChipOnTheLaterChipsBoardRunsAsItsOwnRow) {
    sim::universe::ChassisOptions o;
    o.revision = 0;
    Board b("CDCNAP5", o);
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << (b.said.empty() ? "" : b.said.back());
    // Revision 0 on a row meant for the later chip does not fail the load; init switches the
    // context to the first chip's row, with four slave windows.
    EXPECT_EQ(b.ctx.row, find_cpu_model(std::string_view("CDCCHP5")));
    EXPECT_EQ(b.said_count("Expected Nanuk, found Cheetah. Nanuk=Universe II, Cheetah=Universe I"), 2u);
    EXPECT_EQ(b.state().revision, 0);
    EXPECT_EQ(b.state().slave_window_count, 4u);
    EXPECT_TRUE(b.round_trip(0x20));
}

TEST(BringUp, FirstChipRowReachesItsRegistersThroughIoSpace) {
    Board b("CDCCHP5");
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << (b.said.empty() ? "" : b.said.back());
    UniverseState& st = b.state();
    EXPECT_TRUE(st.io_registers);
    EXPECT_EQ(st.revision, 0);
    EXPECT_EQ(st.read(PCI_ID_VID), 0x10E3u);
    // A register written through the port path reads back from the chip.
    st.write(USER_AM_USER2AM, 0x2A);
    EXPECT_EQ(b.chip().read_register(0x40C) >> 18 & 0x3F, 0x2Au);
    // Between accesses the chip's I/O decoding is off again.
    const auto csr = b.hal->read_pci_config32(st.pci_bus, hal::PciSlotNumber{st.pci_device, 0}, 4).value();
    EXPECT_EQ(csr & 1u, 0u);
    std::uint8_t sync = 0;
    InterruptLineInfo line;
    ASSERT_EQ(Vendor_Interrupt_Info(b.ctx, 0, line, sync), LineInfo::described);
    EXPECT_EQ(line.mode, InterruptMode::Latched);
    EXPECT_EQ(line.shareable, 0);
    EXPECT_EQ(Vendor_Interrupt_Info(b.ctx, 1, line, sync), LineInfo::no_more_lines);
    EXPECT_TRUE(b.round_trip(0x80));
}

TEST(BringUp, EthernetNodeAddressComesFromTheRegistry) {
    Board b("CDCNAP5");
    const std::string key = driver::to_utf8(Board::kServiceKey) + "\\Parameters";
    const std::uint32_t nic[] = {0x100, 0x1B, 0x21, 0x3C, 0x4D};
    const char* names[] = {"NIC1", "NIC2", "NIC3", "NIC4", "NIC5"};
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(b.kernel.registry().set_value(key, names[i], platform::RegValue::dword(nic[i])),
                  platform::STATUS_SUCCESS);
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
    const auto prom = b.chassis.board->ethernet()->address_prom();
    const std::uint8_t want[5] = {0x00, 0x1B, 0x21, 0x3C, 0x4D};  // the low bytes
    for (int i = 0; i < 5; ++i) EXPECT_EQ(prom[i], want[i]) << i;
    const unsigned sum = 0x1B + 0x21 + 0x3C + 0x4D;
    EXPECT_EQ(prom[12] | prom[13] << 8, sum);
    EXPECT_EQ(b.chassis.board->ethernet()->bus_config(2), 2u);  // PROM writes off again
}

TEST(BringUp, BridgeInFrontOfTheChipOpensItsWindows) {
    Board b("VMIVME7750");
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
    const UniverseState& st = b.state();
    EXPECT_EQ(st.pci_bus, 1u);
    const auto mem = b.hal->read_pci_config32(0, hal::PciSlotNumber{30, 0}, 0x20).value();
    const auto pre = b.hal->read_pci_config32(0, hal::PciSlotNumber{30, 0}, 0x24).value();
    const std::uint64_t mem_base = std::uint64_t(mem & 0xFFF0) << 16,
                        mem_limit = (std::uint64_t(mem >> 20) << 20) | 0xFFFFF;
    const std::uint64_t pre_base = std::uint64_t(pre & 0xFFF0) << 16,
                        pre_limit = (std::uint64_t(pre >> 20) << 20) | 0xFFFFF;
    EXPECT_LE(mem_base, st.register_base);
    EXPECT_GE(mem_limit, st.register_base + 0xFFF);
    EXPECT_LE(pre_base, st.map_base);
    EXPECT_EQ(pre_limit, st.map_base + kAccessMapSize - 1);
    EXPECT_EQ(b.hal->read_pci_config32(0, hal::PciSlotNumber{30, 0}, 0x04).value() & 6u, 6u);
    EXPECT_TRUE(b.said_text("New 0x20"));
    // Master cycles pass the bridge into the access map.
    std::vector<std::byte> data(16, std::byte{0x6B});
    EXPECT_EQ(transfer_range(b.ctx, master_range(grammar::VmeSpace::a32, 0xA000, 16), data, true).status, 0);
    EXPECT_EQ(b.memory("a32-memory").bytes()[0x200F], std::byte{0x6B});
}

TEST(BringUp, FixedLayoutBoardUsesItsSmallMap) {
    Board b("XVME654");
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << (b.said.empty() ? "" : b.said.back());
    const UniverseState& st = b.state();
    EXPECT_EQ(st.segment_count(), 4u);
    EXPECT_EQ(st.segments[0].pci_base, 0x4000000u);
    // The fixed images are 16 MB each and follow one another: 0x4000000 + 3 * 0x1000000.
    EXPECT_EQ(st.segments[3].pci_base, 0x7000000u);
}

TEST(BringUp, UnsupportedRevisionFailsTheLoad) {
    sim::universe::ChassisOptions o;
    o.revision = 3;
    Board b("XVME655", o);
    // The status alone does not tell a bad revision from a real lack of resources, so the message
    // is checked too.
    EXPECT_EQ(b.init(), platform::STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(b.said_text("WARNING: Unsupported Universe Chip Revision: 3h"));
}

TEST(BringUp, ShutdownGivesTheClaimBack) {
    Board b("XVME655");
    ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
    Vendor_Shutdown(b.ctx);
    // The lists themselves may remain after shutdown; what counts is that none still holds a
    // descriptor.
    for (const auto& full : b.claimed().lists) EXPECT_TRUE(full.partials.empty());
    // Destroys the state while the board still exists, so its destructor can cancel the timers and
    // remove their DPCs.
    b.ctx.state.reset();
}

TEST(BringUp, DefaultListSendsEveryRegisterItSets) {
    // An empty result means that no fault was found in the list when held against the field table.
    // No board is needed for this.
    EXPECT_FALSE(batch_fault(universe_field_table(), default_register_list()).has_value());
    EXPECT_FALSE(batch_fault(universe_field_table(), later_chip_default_list()).has_value());
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing

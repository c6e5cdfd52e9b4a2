// The chip's PCI function: identity and BAR sizing through configuration
// mechanism #1, the header mirrored in the register block, and the rule for
// narrow writes.
#include "sim/universe/tests/fixture.h"

namespace tarnwick::sim::universe::testing {
namespace {

struct IdentityCase {
    const char* row;
    std::optional<uint8_t> revision;
    uint8_t expected_revision;
    bool io_registers;
};

class Identity : public ChassisTest, public ::testing::WithParamInterface<IdentityCase> {
    void SetUp() override {}
};

TEST_P(Identity, ConfigurationSpaceShowsTheChip) {
    const IdentityCase& c = GetParam();
    ChassisOptions o;
    o.revision = c.revision;
    build(c.row, o);
    EXPECT_EQ(config(0x00), 0x000010E3u);
    EXPECT_EQ(config(0x08), 0x06800000u | c.expected_revision);
    EXPECT_EQ(config(0x3C) >> 8 & 0xFF, 1u) << "INTA";
    // BAR0 sizing: all ones read back as the 4 KB size mask and the space bit.
    const uint32_t old = config(0x10);
    set_config(0x10, 0xFFFFFFFF);
    EXPECT_EQ(config(0x10), c.io_registers ? 0xFFFFF001u : 0xFFFFF000u);
    set_config(0x10, old);
    EXPECT_EQ(config(0x10), old);
    // The later chip has the block at a second BAR in the other space.
    set_config(0x14, 0xFFFFFFFF);
    const uint32_t bar1 = c.expected_revision == 0 ? 0u : (c.io_registers ? 0xFFFFF000u : 0xFFFFF001u);
    EXPECT_EQ(config(0x14), bar1);
}

INSTANTIATE_TEST_SUITE_P(Rows, Identity,
                         ::testing::Values(IdentityCase{"XVME655", std::nullopt, 1, false},
                                           IdentityCase{"CDCNAP5", uint8_t{0}, 0, false},
                                           IdentityCase{"ESI660", std::nullopt, 2, false},
                                           IdentityCase{"CDCCHP5", std::nullopt, 0, true}));

TEST_F(ChassisTest, RegisterBlockMirrorsTheConfigurationHeader) {
    for (uint32_t off = 0; off < 0x100; off += 4) EXPECT_EQ(r(off), config(off)) << std::hex << off;
    // A write through the block is a configuration write.
    const uint32_t csr = config(reg::PCI_CSR);
    w(reg::PCI_CSR, (csr & 0xFFFF) | 0x4);
    EXPECT_EQ(config(reg::PCI_CSR) & 0x4, 0x4u);
    // Status bits clear by writing one, through either path.
    chip().set_status(pci::kStatusSignalledTargetAbort);
    EXPECT_NE(r(reg::PCI_CSR) & 0x08000000u, 0u);
    w(reg::PCI_CSR, (config(reg::PCI_CSR) & 0xFFFF) | 0x08000000u);
    EXPECT_EQ(config(reg::PCI_CSR) & 0x08000000u, 0u);
}

TEST_F(ChassisTest, RegistersReadInAnySizeButTakeOnlyLongwordWrites) {
    w(reg::SCYC_EN, 0x11223344);
    EXPECT_EQ(machine().memory().read(base() + reg::SCYC_EN + 1, 1), 0x33u);
    EXPECT_EQ(machine().memory().read(base() + reg::SCYC_EN + 2, 2), 0x1122u);
    machine().memory().write(base() + reg::SCYC_EN, 1, 0xFF);
    machine().memory().write(base() + reg::SCYC_EN + 2, 2, 0xFFFF);
    EXPECT_EQ(r(reg::SCYC_EN), 0x11223344u);
    EXPECT_EQ(chip().ignored_writes(), 2u);
}

TEST_F(ChassisTest, SystemControllerSettingsDriveTheBackplane) {
    EXPECT_NE(r(reg::MISC_CTL) & reg::kMiscSyscon, 0u);
    w(reg::MISC_CTL, (r(reg::MISC_CTL) & ~(0xFu << 28)) | 5u << 28);  // 256 us
    EXPECT_EQ(bus().bus_timeout(), std::chrono::microseconds(256));
    w(reg::MISC_CTL, r(reg::MISC_CTL) & ~reg::kMiscVarb);
    EXPECT_EQ(bus().arbitration(), vme::Arbitration::RoundRobin);
    // Not the system controller any more: the timer is another board's.
    w(reg::MISC_CTL, (r(reg::MISC_CTL) & ~reg::kMiscSyscon & ~(0xFu << 28)) | 1u << 28);
    EXPECT_EQ(bus().bus_timeout(), std::chrono::microseconds(256));
}

TEST_F(ChassisTest, SysfailIsDrivenFromResetUntilReleased) {
    EXPECT_TRUE(bus().line(vme::Line::Sysfail));
    EXPECT_NE(r(reg::VCSR_CLR) & reg::kCsrSysfail, 0u);
    w(reg::VCSR_CLR, reg::kCsrSysfail);
    EXPECT_FALSE(bus().line(vme::Line::Sysfail));
    EXPECT_EQ(r(reg::VCSR_SET) & reg::kCsrSysfail, 0u);
    w(reg::VCSR_SET, reg::kCsrSysfail);
    EXPECT_TRUE(bus().line(vme::Line::Sysfail));
    EXPECT_NE(r(reg::LINT_STAT) & (1u << reg::kLintSysfail), 0u);
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

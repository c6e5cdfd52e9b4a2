// Register behaviour by access kind, from the register map itself: the
// model's table agrees with the map, and every register of the block keeps
// read-write bits, ignores writes to read-only and reserved bits, does not
// set write-one-to-clear bits, lets command bits clear themselves, and (on
// the first chip) hides what only the later chip has.
#include <set>

#include "sim/tests/register_map.h"
#include "sim/universe/tests/fixture.h"

namespace tarnwick::sim::universe::testing {
namespace {

TEST(RegisterTable, AgreesWithTheRegisterMap) {
    sim::testing::expect_table_matches_map(
        std::string(TARNWICK_SOURCE_DIR) + "/data/chips/universe2.tsv", register_table(),
        [](uint32_t off) { return find_register(off); }, 400);
    EXPECT_EQ(find_register("DGCS")->offset, reg::DGCS);
    EXPECT_EQ(find_register(0x0FC), nullptr);
}

// Registers whose writes start something or whose bits follow outside state;
// their behaviour has tests of its own.
const std::set<uint32_t> kActive = {reg::DGCS,     reg::MAST_CTL,  reg::MISC_CTL, reg::VCSR_CLR,
                                    reg::VCSR_SET, reg::LINT_STAT, reg::VINT_EN,  reg::VINT_STAT};

class AccessKinds : public ChassisTest, public ::testing::WithParamInterface<uint8_t> {
    void SetUp() override {
        ChassisOptions o;
        o.revision = GetParam();
        build("XVME655", o);
    }
};

TEST_P(AccessKinds, EveryRegisterFollowsItsAccessCodes) {
    const bool first_chip = GetParam() == 0;
    for (const RegisterInfo& info : register_table()) {
        if (info.offset < reg::kHeaderEnd || kActive.count(info.offset)) continue;
        SCOPED_TRACE(info.name);
        const uint32_t hidden = first_chip ? info.later_only : 0;
        const uint32_t rw = info.writable & ~hidden;
        const uint32_t before = r(info.offset);
        EXPECT_EQ(before & hidden, 0u);
        EXPECT_EQ(before & (info.w1c | info.command), 0u) << "no status or command bit is set at reset";
        w(info.offset, 0xFFFFFFFFu);
        const uint32_t ones = r(info.offset);
        EXPECT_EQ(ones & rw, rw) << "read-write bits keep ones";
        EXPECT_EQ(ones & ~info.defined(), 0u) << "reserved bits read 0";
        EXPECT_EQ(ones & (info.read_only | hidden), before & (info.read_only | hidden))
            << "read-only bits ignore writes";
        EXPECT_EQ(ones & info.w1c, 0u) << "writing one does not set a status bit";
        EXPECT_EQ(ones & info.command, 0u) << "command bits clear themselves";
        w(info.offset, 0);
        EXPECT_EQ(r(info.offset) & rw, 0u) << "read-write bits keep zeros";
    }
}

// The header registers with writable bits, through configuration space.
TEST_P(AccessKinds, HeaderRegistersFollowTheirAccessCodes) {
    for (const uint32_t off : {uint32_t{reg::PCI_CSR}, 0x00Cu, 0x03Cu}) {
        const RegisterInfo& info = *find_register(off);
        SCOPED_TRACE(info.name);
        const uint32_t before = config(off);
        set_config(off, 0xFFFFFFFFu & ~info.w1c);
        const uint32_t ones = config(off);
        EXPECT_EQ(ones & info.writable, info.writable);
        EXPECT_EQ(ones & info.read_only, before & info.read_only);
        EXPECT_EQ(ones & ~info.defined(), 0u);
        set_config(off, 0);
        EXPECT_EQ(config(off) & info.writable, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Revisions, AccessKinds, ::testing::Values(uint8_t{0}, uint8_t{1}));

TEST_F(ChassisTest, StatusBitsClearByWritingOne) {
    enable_bus_master();
    // A DMA of nothing is done at once: GO clears itself, DONE latches.
    w(reg::DTBC, 0);
    w(reg::DGCS, reg::kDgcsGo);
    ASSERT_TRUE(chip().wait_dma_idle(std::chrono::seconds(5)));
    uint32_t g = r(reg::DGCS);
    EXPECT_EQ(g & reg::kDgcsGo, 0u);
    EXPECT_NE(g & reg::kDgcsDone, 0u);
    w(reg::DGCS, g & ~reg::kDgcsDone);  // writing zero leaves it
    EXPECT_NE(r(reg::DGCS) & reg::kDgcsDone, 0u);
    w(reg::DGCS, reg::kDgcsDone);
    EXPECT_EQ(r(reg::DGCS) & reg::kDgcsDone, 0u);
    // Software reset bits pulse and read back 0.
    w(reg::MISC_CTL, r(reg::MISC_CTL) | reg::kMiscSwLrst);
    w(reg::MISC_CTL, r(reg::MISC_CTL) | reg::kMiscSwSrst);
    EXPECT_EQ(r(reg::MISC_CTL) & (reg::kMiscSwLrst | reg::kMiscSwSrst), 0u);
    EXPECT_EQ(chip().local_resets(), 1u);
    EXPECT_EQ(chip().system_resets(), 1u);
    // A status bit whose source is still active shows again at once.
    EXPECT_TRUE(bus().line(vme::Line::Sysfail));
    w(reg::LINT_STAT, 1u << reg::kLintSysfail);
    EXPECT_NE(r(reg::LINT_STAT) & (1u << reg::kLintSysfail), 0u);
    w(reg::VCSR_CLR, reg::kCsrSysfail);
    w(reg::LINT_STAT, 1u << reg::kLintSysfail);
    EXPECT_EQ(r(reg::LINT_STAT) & (1u << reg::kLintSysfail), 0u);
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

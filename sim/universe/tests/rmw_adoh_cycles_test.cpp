// Special cycles on the address SCYC_ADDR names (read-modify-write and
// address-only with handshake) and bus ownership through MAST_CTL VOWN.
#include "sim/universe/tests/fixture.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::sim::universe::testing {
namespace {

// Image 1 maps 64 KB at kWindow onto VME A32 from address 0, so an access at kWindow + n shows in
// the bus log as VME address n.
class SpecialCycles : public ChassisTest {
protected:
    void SetUp() override {
        build();
        image(1, ctl(2, 2), kWindow, 0x10000, 0);  // VME A32 0..FFFFh
    }
    // The mode goes in last, once the address and the three operand words are in place. Mode 1 is
    // used here for read-modify-write and mode 2 for address-only, which leaves the operands at 0.
    void special(uint32_t mode, uint64_t pci, uint32_t en = 0, uint32_t cmp = 0, uint32_t swp = 0) {
        w(reg::SCYC_ADDR, static_cast<uint32_t>(pci));
        w(reg::SCYC_EN, en);
        w(reg::SCYC_CMP, cmp);
        w(reg::SCYC_SWP, swp);
        w(reg::SCYC_CTL, mode);
    }
};

// The words before and after are whole dwords at the aligned address. The lane is the byte offset
// of the access inside that dword, and en, cmp and swp are laid out like the dword, not like the
// access.
struct RmwCase {
    uint32_t before, en, cmp, swp, after;
    unsigned size, lane;
};

class ReadModifyWrite : public SpecialCycles, public ::testing::WithParamInterface<RmwCase> {};

// The same image prepares and checks the memory with the mode off, so just the read in the middle
// is special.
TEST_P(ReadModifyWrite, SwapsEnabledBitsThatMatch) {
    const RmwCase& c = GetParam();
    const uint64_t pci = kWindow + 0xA000;
    machine().memory().write(pci, 4, c.before);
    special(1, pci, c.en, c.cmp, c.swp);
    bus().clear_log();
    // SCYC_ADDR holds pci while the last row reads pci + 1, so a byte inside the named dword has
    // to match too.
    const uint64_t seen = machine().memory().read(pci + c.lane, c.size);
    EXPECT_EQ(seen, (c.before >> (8 * c.lane)) & all_ones(c.size)) << "the read gives the value before";
    const auto log = bus().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, vme::CycleKind::ReadModifyWrite);
    EXPECT_EQ(log[0].am, 0x09);
    EXPECT_EQ(log[0].address, 0xA000u + c.lane);
    EXPECT_EQ(log[0].size, c.size);
    // With the mode left on, the check below would run another read-modify-write cycle instead of
    // a plain read.
    w(reg::SCYC_CTL, 0);
    EXPECT_EQ(machine().memory().read(pci, 4), c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadModifyWrite,
                         ::testing::Values(RmwCase{0x00000000, 0xFFFFFFFF, 0x00000000, 0x12345678, 0x12345678, 4, 0},
                                           // Low four bits match (swap in ones), high four do not (kept).
                                           RmwCase{0x123456F0, 0x000000FF, 0x00000000, 0x0000000F, 0x123456FF, 4, 0},
                                           RmwCase{0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000000, 0xFFFFFFFF, 4, 0},
                                           // A byte access uses its own lane of the compare and swap words.
                                           RmwCase{0x00000000, 0x0000FF00, 0x00000000, 0x00007700, 0x00007700, 1, 1}));

TEST_F(SpecialCycles, AddressOnlyCyclesMoveNoData) {
    const uint64_t pci = kWindow + 0xA100;
    machine().memory().write(pci, 4, 0x5A5A5A5A);
    special(2, pci);
    bus().clear_log();
    machine().memory().read(pci, 4);
    machine().memory().write(pci, 4, 0);
    const auto log = bus().log();
    // One cycle for the read and one for the write.
    ASSERT_EQ(log.size(), 2u);
    for (const auto& e : log) {
        EXPECT_EQ(e.kind, vme::CycleKind::AddressOnly);
        EXPECT_EQ(e.address, 0xA100u);
        EXPECT_EQ(e.am, 0x09);
    }
    // Back to plain cycles: finding 5A5A5A5Ah shows that the write of 0 never reached the memory.
    w(reg::SCYC_CTL, 0);
    EXPECT_EQ(machine().memory().read(pci, 4), 0x5A5A5A5Au);
    // Other addresses of the image are not special.
    special(2, pci);
    bus().clear_log();
    // The mode is still on and this is the very next dword, so a match wider than four bytes would
    // fail here.
    machine().memory().read(pci + 4, 4);
    ASSERT_EQ(bus().log().size(), 1u);
    EXPECT_EQ(bus().log()[0].kind, vme::CycleKind::Single);
}

TEST_F(SpecialCycles, ReadModifyWriteOnEmptySpaceIsABusError) {
    special(1, kWindow + 0x10, 0xFFFFFFFF, 0, 1);
    // A failed read gives all ones. The log must then hold VME address 10h, the offset in the
    // image, and not the PCI address.
    EXPECT_EQ(machine().memory().read(kWindow + 0x10, 4), 0xFFFFFFFFu);
    EXPECT_NE(r(reg::V_AMERR) & reg::kLogValid, 0u);
    EXPECT_EQ(r(reg::VAERR), 0x10u);
}

TEST_F(ChassisTest, OwnershipIsTakenAndGivenBack) {
    // The value read here is written back with VOWN added or removed, which keeps the other
    // MAST_CTL settings.
    const uint32_t mast = r(reg::MAST_CTL);
    EXPECT_EQ(mast & (reg::kMastVown | reg::kMastVownAck), 0u);
    w(reg::MAST_CTL, mast | reg::kMastVown);
    EXPECT_NE(r(reg::MAST_CTL) & reg::kMastVownAck, 0u);
    EXPECT_EQ(bus().bus_owner(), chip().master().id());
    EXPECT_NE(r(reg::LINT_STAT) & (1u << reg::kLintVown), 0u);
    w(reg::MAST_CTL, mast);
    EXPECT_EQ(r(reg::MAST_CTL) & reg::kMastVownAck, 0u);
    // The lock itself has to be gone, not just the acknowledge bit that reports it.
    EXPECT_EQ(chip().master().lock_depth(), 0);
}

TEST_F(ChassisTest, OwnershipWaitsForAnotherMaster) {
    vme::RemoteMaster remote(bus(), "hog");
    ASSERT_TRUE(remote.hog_until_stopped());
    // Enabled before the request, so that the grant, when it comes, also drives the interrupt
    // output.
    w(reg::LINT_EN, 1u << reg::kLintVown);
    const uint32_t mast = r(reg::MAST_CTL);
    w(reg::MAST_CTL, mast | reg::kMastVown);
    EXPECT_EQ(r(reg::MAST_CTL) & reg::kMastVownAck, 0u) << "the remote master holds the bus";
    EXPECT_EQ(r(reg::LINT_STAT) & (1u << reg::kLintVown), 0u);
    // The checks below do not wait, so they need the pending request to be granted by the time
    // this call returns.
    remote.stop_hog();
    EXPECT_NE(r(reg::MAST_CTL) & reg::kMastVownAck, 0u);
    EXPECT_NE(r(reg::LINT_STAT) & (1u << reg::kLintVown), 0u);
    EXPECT_TRUE(chip().lint_asserted(0));
    // While owned, the remote master cannot get the bus.
    EXPECT_FALSE(remote.lock(std::chrono::microseconds(0)));
    w(reg::MAST_CTL, mast);
    EXPECT_TRUE(remote.lock(std::chrono::milliseconds(1)));
    remote.unlock();
}

TEST_F(ChassisTest, CancelledOwnershipRequestIsNotGrantedLater) {
    vme::RemoteMaster remote(bus(), "hog");
    ASSERT_TRUE(remote.hog_until_stopped());
    const uint32_t mast = r(reg::MAST_CTL);
    w(reg::MAST_CTL, mast | reg::kMastVown);
    // VOWN goes away while the request is still pending. There is no lock to release yet, so the
    // chip has to cancel the request; a grant after stop_hog would leave the bus held with VOWN
    // clear.
    w(reg::MAST_CTL, mast);
    remote.stop_hog();
    EXPECT_EQ(r(reg::MAST_CTL) & reg::kMastVownAck, 0u);
    EXPECT_EQ(chip().master().lock_depth(), 0);
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

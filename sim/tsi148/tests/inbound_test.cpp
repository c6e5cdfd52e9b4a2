// The slave side from a remote master on the backplane: inbound windows onto
// local memory (codes, cycle types, granularity, translation), PCI errors
// behind them, the GCSR image and its mailboxes, the CRG image, the board's
// CR/CSR slot and the location monitor.
#include "sim/tsi148/tests/fixture.h"

namespace tarnwick::sim::tsi148::testing {
namespace {

using vme::am::kA32NonPrivData;

class Inbound : public ChipTest {
protected:
    void SetUp() override {
        ChipTest::SetUp();
        enable_bus_master();
        remote_.emplace(bus());
    }
    vme::RemoteMaster& remote() { return *remote_; }
    std::optional<vme::RemoteMaster> remote_;
};

TEST_F(Inbound, WindowMapsVmeOntoLocalMemory) {
    inbound(0, 0x20000000, 0x10000, kRam, any_access(2) | reg::kItatBlt | reg::kItatMblt);
    ASSERT_TRUE(remote().write_value(kA32NonPrivData, 0x20000010, 4, 0x11223344));
    EXPECT_EQ(pci_read(kRam + 0x10, 4), 0x44332211u) << "VME byte n is PCI byte n";
    pci_write(kRam + 0x20, 4, 0xDDCCBBAA);
    EXPECT_EQ(remote().read_value(vme::am::kA32SuperProgram, 0x20000020, 4).value, 0xAABBCCDDu);
    std::array<std::byte, 64> block{};
    EXPECT_TRUE(remote().read_block(vme::am::kA32NonPrivBlt, 0x20000000, vme::Width::D32, block));
    EXPECT_TRUE(remote().read_block(vme::am::kA32NonPrivMblt, 0x20000000, vme::Width::D64, block));
    EXPECT_EQ(static_cast<uint8_t>(block[0x10]), 0x11);
    EXPECT_FALSE(remote().read_value(kA32NonPrivData, 0x20010000, 4)) << "past the window's end";
}

TEST_F(Inbound, CodesAndCycleTypesFollowTheAttributes) {
    // Non-privileged data single cycles only.
    inbound(0, 0x20000000, 0x10000, kRam, 2u << reg::kAsShift | reg::kAtNpriv | reg::kAtData);
    std::array<std::byte, 16> block{};
    EXPECT_TRUE(remote().read_value(kA32NonPrivData, 0x20000000, 4));
    EXPECT_FALSE(remote().read_value(vme::am::kA32SuperData, 0x20000000, 4));
    EXPECT_FALSE(remote().read_value(vme::am::kA32NonPrivProgram, 0x20000000, 4));
    EXPECT_FALSE(remote().read_block(vme::am::kA32NonPrivBlt, 0x20000000, vme::Width::D32, block));
    EXPECT_FALSE(remote().read_block(vme::am::kTwoEdge6U, 0x20000000, vme::Width::D64, block));
    // Two-edge transfers with 2eVME accepted.
    w(reg::inbound(0, reg::kItat), r(reg::inbound(0, reg::kItat)) | reg::kItat2evme);
    EXPECT_TRUE(remote().read_block(vme::am::kTwoEdge6U, 0x20000000, vme::Width::D64, block));
}

TEST_F(Inbound, GranularityFollowsTheAddressSpace) {
    struct Case {
        uint32_t as;
        uint8_t am;
        uint32_t start, end;   // as written
        uint32_t first, last;  // what the window covers
    };
    for (const Case& c : {Case{0, vme::am::kA16NonPriv, 0x1238, 0x1241, 0x1230, 0x124F},
                          Case{1, vme::am::kA24NonPrivData, 0x123456, 0x124001, 0x123000, 0x124FFF},
                          Case{2, kA32NonPrivData, 0x10012345, 0x10020001, 0x10010000, 0x1002FFFF}}) {
        SCOPED_TRACE(c.as);
        w(reg::inbound(1, reg::kItsal), c.start);
        w(reg::inbound(1, reg::kIteal), c.end);
        w(reg::inbound(1, reg::kItofl), static_cast<uint32_t>(kRam));
        w(reg::inbound(1, reg::kItat), reg::kItatEn | any_access(c.as));
        EXPECT_TRUE(remote().read_value(c.am, c.first, 1));
        EXPECT_TRUE(remote().read_value(c.am, c.last, 1));
        EXPECT_FALSE(remote().read_value(c.am, c.last + 1, 1));
        EXPECT_FALSE(remote().read_value(c.am, c.first - 1, 1));
        // The offset keeps the window's granularity too: the first byte is kRam + first.
        pci_write(kRam + c.first, 1, 0x5A);
        EXPECT_EQ(remote().read_value(c.am, c.first, 1).value, 0x5Au);
        w(reg::inbound(1, reg::kItat), 0);
    }
}

TEST_F(Inbound, NothingAtThePciAddressIsAPciError) {
    inbound(0, 0x20000000, 0x10000, 0x50000000, any_access(2));
    w(reg::INTEN, 1u << reg::kIntPerr);
    const vme::Result read = remote().read_value(kA32NonPrivData, 0x20000100, 4);
    EXPECT_EQ(read.status, vme::Status::BusError);
    EXPECT_FALSE(read.bus_timer) << "the chip drives BERR";
    EXPECT_EQ(r(reg::EDPAL), 0x50000100u);
    EXPECT_EQ(r(reg::EDPAT), reg::kEdpatEdpst | reg::kEdpatRma | 6u);
    EXPECT_NE(config(reg::PCFS_CSR) & (uint32_t{pci::kStatusReceivedMasterAbort} << 16), 0u);
    EXPECT_NE(r(reg::INTS) & (1u << reg::kIntPerr), 0u);
    EXPECT_NE(r(reg::CSRBCR) & reg::kCsrBerr, 0u);
    // A write is posted: the master is answered, the log overflows.
    EXPECT_TRUE(remote().write_value(kA32NonPrivData, 0x20000200, 4, 1));
    EXPECT_NE(r(reg::EDPAT) & reg::kEdpatEdpof, 0u);
    w(reg::EDPAT, reg::kEdpatEdpcl);
    EXPECT_EQ(r(reg::EDPAT), 0u);
    // Without bus mastering the chip cannot reach PCI at all.
    set_config(reg::PCFS_CSR, config(reg::PCFS_CSR) & 0xFFFB);
    inbound(0, 0x20000000, 0x10000, kRam, any_access(2));
    EXPECT_EQ(remote().read_value(kA32NonPrivData, 0x20000000, 4).status, vme::Status::BusError);
}

TEST_F(Inbound, GcsrImageAndMailboxes) {
    w(reg::GBAL, 0x2000);
    w(reg::GCSRAT, reg::kImageEn | any_access(0));
    w(reg::INTEN, 0xFu << reg::kIntMbox0);
    EXPECT_EQ(remote().read_value(vme::am::kA16NonPriv, 0x2000, 4).value, 0x014810E3u);
    ASSERT_TRUE(remote().write_value(vme::am::kA16Super, 0x2014, 4, 0xCAFEF00D));
    EXPECT_EQ(r(reg::GCSR_MBOX0 + 4), 0xCAFEF00Du);
    EXPECT_EQ(r(reg::INTS) & (0xFu << reg::kIntMbox0), 2u << reg::kIntMbox0);
    EXPECT_EQ(r(reg::GCSR_CSR) & (0xFu << reg::kGcsrMbi0Shift), 2u << reg::kGcsrMbi0Shift);
    w(reg::GCSR_CSR, r(reg::GCSR_CSR));  // the status bits clear by writing one
    EXPECT_EQ(r(reg::GCSR_CSR) & (0xFu << reg::kGcsrMbi0Shift), 0u);
    // A PCI write to a mailbox raises nothing; the semaphores are plain bytes.
    w(reg::INTC, 0xFu << reg::kIntMbox0);
    w(reg::GCSR_MBOX0, 1);
    EXPECT_EQ(r(reg::INTS), 0u);
    ASSERT_TRUE(remote().write_value(vme::am::kA16NonPriv, 0x2009, 1, 0x80));
    EXPECT_EQ(r(0x608), 0x00800000u);
    EXPECT_FALSE(remote().read_value(vme::am::kA16NonPriv, 0x2020, 4)) << "32 bytes only";
}

TEST_F(Inbound, CrgImageShowsTheRegisterBlock) {
    w(reg::CBAL, 0x200000);
    w(reg::CSRAT, reg::kImageEn | any_access(1));
    const uint8_t am = vme::am::kA24NonPrivData;
    EXPECT_EQ(remote().read_value(am, 0x200000 + reg::VMCTRL, 4).value, r(reg::VMCTRL));
    EXPECT_EQ(remote().read_value(am, 0x200000, 4).value, 0xE3104801u) << "the header in PCI byte order";
    ASSERT_TRUE(remote().write_value(am, 0x200000 + reg::outbound(4, reg::kOtbs), 4, 0x00012345));
    EXPECT_EQ(r(reg::outbound(4, reg::kOtbs)), 0x00012345u);
    ASSERT_TRUE(remote().write_value(am, 0x200000 + reg::outbound(4, reg::kOtbs) + 3, 1, 0x99));
    EXPECT_EQ(r(reg::outbound(4, reg::kOtbs)), 0x00012399u);
}

TEST_F(Inbound, CrCsrSlotOfTheBoard) {
    const uint64_t slot = 0x80000;  // slot 1
    const uint8_t am = vme::am::kCrCsr;
    EXPECT_EQ(remote().read_value(am, slot + 0x7FFFC, 4).value, 1u << reg::kCbarShift);
    ASSERT_TRUE(remote().write_value(am, slot + 0x7FFF8, 4, reg::kCsrMen));  // bit set register
    EXPECT_NE(r(reg::GCSR_CSR) & reg::kGcsrMen, 0u);
    // Below the registers: PCI memory at CROU/CROL once CRAT enables it.
    const vme::Result off = remote().read_value(am, slot + 0x100, 4);
    EXPECT_EQ(off.status, vme::Status::BusError);
    EXPECT_TRUE(off.bus_timer);
    w(reg::CROL, static_cast<uint32_t>(kRam));
    w(reg::CRAT, reg::kImageEn);
    pci_write(kRam + 0x100, 4, 0x04030201);
    EXPECT_EQ(remote().read_value(am, slot + 0x100, 4).value, 0x01020304u);
    // CBAR moves the slot.
    w(reg::CBAR, 3u << reg::kCbarShift);
    EXPECT_EQ(remote().read_value(am, 3 * 0x80000 + 0x7FFFC, 4).value, 3u << reg::kCbarShift);
    EXPECT_FALSE(remote().read_value(am, slot + 0x7FFFC, 4));
}

TEST_F(Inbound, LocationMonitorNotesAccesses) {
    w(reg::LMBAL, 0x30000000);
    w(reg::LMAT, reg::kImageEn | any_access(2));
    w(reg::INTEN, 0xFu << reg::kIntLm0);
    ASSERT_TRUE(remote().write_value(kA32NonPrivData, 0x30000008, 4, 0));
    EXPECT_EQ(remote().read_value(kA32NonPrivData, 0x30000018, 4).value, 0u);
    EXPECT_EQ(r(reg::INTS) & (0xFu << reg::kIntLm0), 0xAu << reg::kIntLm0) << "monitors 1 and 3";
    EXPECT_EQ(r(reg::GCSR_CSR) & (0xFu << reg::kGcsrLmi0Shift), 0xAu << reg::kGcsrLmi0Shift);
    std::array<std::byte, 16> block{};
    EXPECT_FALSE(remote().read_block(vme::am::kA32NonPrivBlt, 0x30000000, vme::Width::D32, block))
        << "single cycles only";
}

}  // namespace
}  // namespace tarnwick::sim::tsi148::testing

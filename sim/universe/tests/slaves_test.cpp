// VME slave images as another master sees them: windows onto PCI memory,
// their codes, errors on the PCI side, the register access image with its
// mailboxes, and the location monitor.
#include "sim/universe/tests/fixture.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::sim::universe::testing {
namespace {

// PCI address at which the windows below reach memory.
constexpr uint64_t kRam = 0x400000;

class Slaves : public ChassisTest {
protected:
    void SetUp() override {
        build();
        enable_bus_master();
        remote_ = std::make_unique<vme::RemoteMaster>(bus(), "remote");
    }
    // The control word goes last, so an image that was off is enabled with its window complete.
    // The bound is the first address past the window. The offset is PCI minus VME in 32 bits: for
    // VME 200000h onto PCI 400000h it is 200000h, and an access at 200010h lands at 400010h.
    void vsi(unsigned i, uint32_t ctl_bits, uint64_t vme, uint64_t size, uint64_t pci) {
        const uint32_t at = reg::kVsiBase[i];
        w(at + reg::kImageBs, static_cast<uint32_t>(vme));
        w(at + reg::kImageBd, static_cast<uint32_t>(vme + size));
        w(at + reg::kImageTo, static_cast<uint32_t>(pci - vme));
        w(at, reg::kCtlEn | ctl_bits);
    }
    // A32 with both privilege levels and both access types, so tests using it can choose their
    // address modifier freely.
    static constexpr uint32_t kA32Any =
        2u << reg::kCtlVasShift | reg::kVsiNonPriv | reg::kVsiSuper | reg::kVsiData | reg::kVsiProgram;
    vme::RemoteMaster& remote() { return *remote_; }
    // As a member of the derived fixture it is destroyed before the members of ChassisTest.
    std::unique_ptr<vme::RemoteMaster> remote_;
};

TEST_F(Slaves, WindowOntoLocalMemory) {
    vsi(1, kA32Any, 0x200000, 0x10000, kRam);
    ASSERT_TRUE(remote().write_value(0x09, 0x200010, 4, 0x11223344).ok());
    // The VME write puts 11h at the lowest address. The little-endian PCI read takes that byte as
    // the least significant one, so 11223344h comes back as 44332211h. The read further down shows
    // the same in the other direction.
    EXPECT_EQ(machine().memory().read(kRam + 0x10, 4), 0x44332211u) << "bytes keep their addresses";
    machine().memory().write(kRam + 0x100, 4, 0xA1B2C3D4);
    const vme::Result r = remote().read_value(0x0D, 0x200100, 4);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, 0xD4C3B2A1u);
    std::vector<std::byte> block(256);
    ASSERT_TRUE(remote().read_block(0x0B, 0x200000, vme::Width::D32, block).ok());
    // The block starts at the base of the window, so byte 10h is the first byte of the value
    // written above.
    EXPECT_EQ(block[0x10], std::byte{0x11});
    // Past the bound nothing answers.
    EXPECT_EQ(remote().read_value(0x09, 0x210000, 4).status, vme::Status::BusError);
}

TEST_F(Slaves, CodesTheImageAnswers) {
    // The two refused codes differ from the accepted 3Dh in one property each: 39h in privilege,
    // 3Eh in access type.
    vsi(2, 1u << reg::kCtlVasShift | reg::kVsiSuper | reg::kVsiData, 0x400000, 0x10000, kRam);
    EXPECT_TRUE(remote().read_value(0x3D, 0x400000, 2).ok()) << "A24 supervisory data";
    EXPECT_FALSE(remote().read_value(0x39, 0x400000, 2).ok()) << "non-privileged";
    EXPECT_FALSE(remote().read_value(0x3E, 0x400000, 2).ok()) << "program";
    w(reg::kVsiBase[2], 0);
    EXPECT_FALSE(remote().read_value(0x3D, 0x400000, 2).ok()) << "disabled";
}

TEST_F(Slaves, EmptyPciSpaceEndsCoupledCyclesAndLogsPostedWrites) {
    vsi(1, kA32Any, 0x200000, 0x10000, 0x50000000);
    // The coupled write comes first, while the error log is still empty: its failure goes straight
    // back to the VME master and must leave the log invalid.
    EXPECT_EQ(remote().write_value(0x09, 0x200000, 4, 1).status, vme::Status::BusError);
    EXPECT_EQ(r(reg::L_CMDERR) & reg::kLogValid, 0u);
    vsi(1, kA32Any | reg::kVsiPwen, 0x200000, 0x10000, 0x50000000);
    // The remote master has already been told the write succeeded, so the error log, the interrupt
    // status and the PCI status are what report the failure.
    EXPECT_TRUE(remote().write_value(0x09, 0x200008, 4, 1).ok()) << "a posted write is taken at once";
    EXPECT_NE(r(reg::L_CMDERR) & reg::kLogValid, 0u);
    // 7h is the PCI command code of a memory write. The logged address is the translated one,
    // 50000000h plus the offset 8.
    EXPECT_EQ(r(reg::L_CMDERR) >> 28, 0x7u);
    EXPECT_EQ(r(reg::LAERR), 0x50000008u);
    EXPECT_NE(r(reg::LINT_STAT) & (1u << reg::kLintLerr), 0u);
    EXPECT_NE(config(reg::PCI_CSR) & 0x20000000u, 0u) << "received master abort";
}

TEST_F(Slaves, RegisterImageAndMailboxes) {
    w(reg::VRAI_BS, 0x2000);
    w(reg::VRAI_CTL, reg::kCtlEn | reg::kVsiNonPriv | reg::kVsiData);  // A16
    const vme::Result id = remote().read_value(0x29, 0x2000, 4);
    ASSERT_TRUE(id.ok());
    // The ID dword is 000010E3h. Its bytes in address order are E3h, 10h, 00h, 00h, which a
    // big-endian VME read joins to E3100000h.
    EXPECT_EQ(id.value, 0xE3100000u) << "the block's little-endian bytes in address order";
    // Four bytes past MBOX0 is the next mailbox, hence interrupt bit kLintMbox0 + 1 below.
    ASSERT_TRUE(remote().write_value(0x29, 0x2000 + reg::MBOX0 + 4, 4, 0x78563412).ok());
    EXPECT_EQ(r(reg::MBOX0 + 4), 0x12345678u);
    EXPECT_NE(r(reg::LINT_STAT) & (1u << (reg::kLintMbox0 + 1)), 0u);
}

TEST_F(Slaves, LocationMonitorNotesAccesses) {
    w(reg::LM_BS, 0x300000);
    w(reg::LM_CTL, reg::kCtlEn | 1u << reg::kCtlVasShift | reg::kVsiNonPriv | reg::kVsiData);
    ASSERT_TRUE(remote().write_value(0x39, 0x300018, 2, 5).ok());
    // Address bits 4 and 3 pick the monitor: offset 18h gives 3, and monitor 0 must stay quiet.
    EXPECT_NE(r(reg::LINT_STAT) & (1u << (reg::kLintLm0 + 3)), 0u);
    EXPECT_EQ(r(reg::LINT_STAT) & (1u << reg::kLintLm0), 0u);
}

// Images 0 and 4 decode base, bound and offset in 4 KB units, the others in
// 64 KB: the low bits a program writes are not part of the window.
TEST_F(Slaves, ImagesDecodeInTheirUnits) {
    struct Case {
        unsigned image;
        uint64_t written_base, size, pci;
        uint64_t first, last;  // the VME bytes that answer
        uint64_t lands;        // where the first of them lands on PCI
    };
    // First row: 201800h to 202800h is cut to 201000h to 202000h in 4 KB units. The offset written
    // is 400800h - 201800h = 1FF000h, so 201000h lands at 400000h, which is kRam. Third row:
    // 208000h to 218000h is cut to 200000h to 210000h in 64 KB units, and the offset 200000h again
    // gives kRam.
    const Case cases[] = {
        {0, 0x201800, 0x1000, kRam + 0x800, 0x201000, 0x201FFF, kRam},
        {4, 0x201800, 0x1000, kRam + 0x800, 0x201000, 0x201FFF, kRam},
        {1, 0x208000, 0x10000, kRam + 0x8000, 0x200000, 0x20FFFF, kRam},
        {5, 0x208000, 0x10000, kRam + 0x8000, 0x200000, 0x20FFFF, kRam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        vsi(c.image, kA32Any, c.written_base, c.size, c.pci);
        machine().memory().write(c.lands, 4, 0x5A5A5A5A);
        const vme::Result r = remote().read_value(0x09, c.first, 4);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value, 0x5A5A5A5Au);
        // The last whole dword inside the window; the next two reads touch the dwords just outside
        // it.
        EXPECT_TRUE(remote().read_value(0x09, c.last - 3, 4).ok());
        EXPECT_FALSE(remote().read_value(0x09, c.last + 1, 4).ok()) << "the bound is not decoded";
        EXPECT_FALSE(remote().read_value(0x09, c.first - 4, 4).ok()) << "below the base";
        // The rows share one landing address and overlap on VME. Clearing the marker keeps it from
        // satisfying the next row, and disabling the image keeps two images from answering the
        // same address.
        machine().memory().write(c.lands, 4, 0);
        w(reg::kVsiBase[c.image], 0);
    }
}

// The register access image and the location monitor take the codes their
// SUPER and PGM fields allow, and only while enabled.
TEST_F(Slaves, SpecialImagesHonourTheirCodes) {
    w(reg::VRAI_BS, 0x3000);
    w(reg::VRAI_CTL, reg::kCtlEn | reg::kVsiSuper | reg::kVsiData);  // A16 supervisory data
    EXPECT_TRUE(remote().read_value(0x2D, 0x3000, 4).ok());
    EXPECT_FALSE(remote().read_value(0x29, 0x3000, 4).ok());
    // The same codes without the enable bit, so the refusal that follows is due to the enable
    // alone.
    w(reg::VRAI_CTL, reg::kVsiSuper | reg::kVsiData);
    EXPECT_FALSE(remote().read_value(0x2D, 0x3000, 4).ok());
    w(reg::LM_BS, 0x300000);
    w(reg::LM_CTL, reg::kCtlEn | 1u << reg::kCtlVasShift | reg::kVsiNonPriv | reg::kVsiProgram);
    EXPECT_TRUE(remote().read_value(0x3A, 0x300000, 2).ok());
    EXPECT_FALSE(remote().read_value(0x39, 0x300000, 2).ok()) << "data cycles";
    EXPECT_FALSE(remote().read_value(0x3E, 0x300000, 2).ok()) << "supervisory";
}

TEST_F(ChassisTest, FirstChipHasFourSlaveImagesAndNoLocationMonitor) {
    ChassisOptions o;
    o.revision = 0;
    build("XVME655", o);
    enable_bus_master();
    vme::RemoteMaster remote(bus(), "remote");
    // Revision 0 has images 0 to 3, so index 4 is the first one missing. The image and the monitor
    // are programmed as they would be on a later chip, and neither may answer.
    const uint32_t at = reg::kVsiBase[4];
    w(at + reg::kImageBs, 0x200000);
    w(at + reg::kImageBd, 0x210000);
    w(at, reg::kCtlEn | 2u << reg::kCtlVasShift | reg::kVsiNonPriv | reg::kVsiData);
    EXPECT_FALSE(remote.read_value(0x09, 0x200000, 4).ok());
    w(reg::LM_BS, 0x300000);
    w(reg::LM_CTL, reg::kCtlEn | 1u << reg::kCtlVasShift | reg::kVsiNonPriv | reg::kVsiData);
    EXPECT_FALSE(remote.read_value(0x39, 0x300000, 2).ok());
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

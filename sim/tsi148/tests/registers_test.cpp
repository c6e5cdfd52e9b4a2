// The register file: the model's table against the register map, every
// register's access kinds, the block's byte order (big-endian from 100h up,
// the header mirror in PCI order), and the PCI function's identity,
// BAR and PCI-X capability.
#include <set>

#include "sim/tests/register_map.h"
#include "sim/tsi148/tests/fixture.h"

namespace tarnwick::sim::tsi148::testing {
namespace {

TEST(RegisterTable, AgreesWithTheRegisterMap) {
    sim::testing::expect_table_matches_map(
        std::string(TARNWICK_SHARED_DIR) + "/chips/tsi148.tsv", register_table(),
        [](uint32_t off) { return find_register(off); }, 700);
    EXPECT_EQ(find_register("VICR")->offset, reg::VICR);
    EXPECT_EQ(find_register(0x620), nullptr);
}

// Registers whose writes start something or whose bits follow outside state;
// their behaviour has tests of its own.
const std::set<uint32_t> kActive = {reg::VMCTRL,
                                    reg::VCTRL,
                                    reg::VSTAT,
                                    reg::VEAT,
                                    reg::EDPAT,
                                    reg::VICR,
                                    reg::INTS,
                                    reg::INTC,
                                    reg::GCSR_ID,
                                    reg::GCSR_CSR,
                                    reg::CSRBCR,
                                    reg::CSRBSR,
                                    reg::CBAR,
                                    reg::dma(0, reg::kDctl),
                                    reg::dma(1, reg::kDctl)};

TEST_F(ChipTest, EveryRegisterFollowsItsAccessCodes) {
    for (const RegisterInfo& info : register_table()) {
        const uint32_t off = info.offset;
        if (off < reg::kHeaderEnd || kActive.count(off) || (off >= reg::VIACK1 && off < reg::VIACK1 + 28)) continue;
        SCOPED_TRACE(info.name);
        const uint32_t before = r(off);
        EXPECT_EQ(before & (info.w1c | info.command), 0u) << "no status or command bit is set at reset";
        EXPECT_EQ(before & info.writable, info.reset & info.writable) << "read-write fields start at their reset";
        w(off, 0xFFFFFFFFu);
        const uint32_t ones = r(off);
        EXPECT_EQ(ones & info.writable, info.writable) << "read-write bits keep ones";
        EXPECT_EQ(ones & ~info.defined(), 0u) << "reserved bits read 0";
        EXPECT_EQ(ones & info.read_only, before & info.read_only) << "read-only bits ignore writes";
        EXPECT_EQ(ones & (info.w1c | info.command), 0u);
        w(off, 0);
        EXPECT_EQ(r(off) & info.writable, 0u) << "read-write bits keep zeros";
    }
}

TEST_F(ChipTest, RegistersAreBigEndianAboveTheHeader) {
    const uint32_t at = reg::outbound(3, reg::kOtbs);  // 21 writable bits
    set_raw(at, 4, 0x00000112);                        // bytes 12h 01h 00h 00h in address order
    EXPECT_EQ(r(at), 0x12010000u & 0x1FFFFFu);
    w(at, 0x00123456);
    EXPECT_EQ(raw(at, 1), 0x00u);  // the lowest address holds bits 31..24
    EXPECT_EQ(raw(at + 1, 1), 0x12u);
    EXPECT_EQ(raw(at + 3, 1), 0x56u);
    EXPECT_EQ(raw(at + 2, 2), 0x5634u);  // the low half, its two bytes reversed
    // A narrow write changes its own byte lanes only.
    set_raw(at + 3, 1, 0xAB);
    EXPECT_EQ(r(at), 0x001234ABu);
    set_raw(at + 2, 2, 0xCDEF);  // bytes EFh CDh
    EXPECT_EQ(r(at), 0x0012EFCDu);
    // The header mirror keeps PCI order: vendor in the low half at 0.
    EXPECT_EQ(raw(0), 0x014810E3u);
    EXPECT_EQ(raw(2, 2), 0x0148u);
    EXPECT_EQ(r(reg::GCSR_ID), 0x014810E3u);  // the same identity, big-endian in the GCSR
}

TEST_F(ChipTest, PciFunctionIdentityBarAndCapability) {
    EXPECT_EQ(config(0x00), 0x014810E3u);
    EXPECT_EQ(config(0x08), 0x06800001u);  // bridge, other bridge; revision 1
    EXPECT_EQ(config(0x3C) >> 8 & 0xFF, 1u) << "INTA";
    EXPECT_EQ(config(0x3C) & 0xFF, 11u) << "the board's routing";
    // BAR0 is a 64-bit 4 KB memory BAR; the mirror shows the same header.
    EXPECT_EQ(config(0x10) & 0xF, 0x4u);
    EXPECT_NE(base(), 0u);
    EXPECT_EQ(raw(0x10), config(0x10));
    const uint64_t was = config(0x10);
    set_config(0x10, 0xFFFFFFFF);
    EXPECT_EQ(config(0x10), 0xFFFFF004u);
    set_config(0x10, static_cast<uint32_t>(was));
    // Capabilities: status bit 4, pointer 40h, PCI-X (ID 7) and the last.
    EXPECT_NE(config(0x04) & 0x00100000u, 0u);
    EXPECT_EQ(config(0x34) & 0xFF, 0x40u);
    EXPECT_EQ(config(0x40) & 0xFFFF, 0x0007u);
    set_config(0x40, 0xFFFFFFFF);
    EXPECT_EQ(config(0x40), 0x007F0007u);
    // PCI-X status: the chip's bus and device, 64-bit, 133 MHz; latched
    // split completion errors clear by writing one.
    EXPECT_EQ(config(0x44) & 0xFFFF, kChipSlot << 3);
    EXPECT_EQ(config(0x44) & 0x30000, 0x30000u);
    chip().set_pcix_status(1u << 29 | 1u << 18);
    EXPECT_EQ(config(0x44) & 0x200C0000u, 0x20040000u);
    set_raw(0x44, 4, 1u << 18);
    EXPECT_EQ(config(0x44) & 0x200C0000u, 0x20000000u);
}

TEST_F(ChipTest, StatusAndLogBitsClearByCommand) {
    // VSTAT: the power-up reset status clears by writing CPURST.
    EXPECT_NE(r(reg::VSTAT) & reg::kVstatPursts, 0u);
    EXPECT_EQ(r(reg::VSTAT) & 0x1F, 1u) << "geographic address: slot 1";
    EXPECT_NE(r(reg::VSTAT) & reg::kVstatScons, 0u);
    w(reg::VSTAT, r(reg::VSTAT) | reg::kVstatCpurst);
    EXPECT_EQ(r(reg::VSTAT) & (reg::kVstatPursts | reg::kVstatCpurst), 0u);
    // Reset commands clear themselves and are counted.
    w(reg::VCTRL, r(reg::VCTRL) | reg::kVctrlLreset);
    w(reg::VCTRL, r(reg::VCTRL) | reg::kVctrlSreset);
    EXPECT_EQ(r(reg::VCTRL) & (reg::kVctrlLreset | reg::kVctrlSreset), 0u);
    EXPECT_EQ(chip().local_resets(), 1u);
    EXPECT_EQ(chip().system_resets(), 1u);
    // The CR/CSR bit set and clear registers share one state with GCSR_CSR.
    w(reg::CSRBSR, reg::kCsrMen);
    EXPECT_NE(r(reg::GCSR_CSR) & reg::kGcsrMen, 0u);
    EXPECT_NE(r(reg::CSRBCR) & reg::kCsrMen, 0u);
    w(reg::CSRBCR, reg::kCsrMen);
    EXPECT_EQ(r(reg::GCSR_CSR) & reg::kGcsrMen, 0u);
    EXPECT_EQ(r(reg::CBAR), 1u << reg::kCbarShift) << "CR/CSR slot of slot 1";
}

}  // namespace
}  // namespace tarnwick::sim::tsi148::testing

namespace tarnwick::sim::tsi148::testing {
namespace {

TEST_F(ChipTest, BusOwnershipThroughDeviceWantsBus) {
    // Another master holds the bus: DWB asks, DHB shows the grant later.
    vme::RemoteMaster remote(bus());
    ASSERT_TRUE(remote.hog_until_stopped());
    w(reg::VMCTRL, r(reg::VMCTRL) | reg::kVmctrlDwb);
    EXPECT_EQ(r(reg::VMCTRL) & reg::kVmctrlDhb, 0u);
    remote.stop_hog();
    EXPECT_NE(r(reg::VMCTRL) & reg::kVmctrlDhb, 0u);
    EXPECT_EQ(bus().bus_owner(), chip().master().id());
    // Held: another master waits until DWB is cleared.
    EXPECT_FALSE(remote.request_lock());
    w(reg::VMCTRL, r(reg::VMCTRL) & ~reg::kVmctrlDwb);
    EXPECT_EQ(r(reg::VMCTRL) & reg::kVmctrlDhb, 0u);
    EXPECT_TRUE(remote.owns());
    remote.unlock();
}

TEST_F(ChipTest, SystemControllerSettingsDriveTheBackplane) {
    EXPECT_EQ(bus().bus_timeout(), std::chrono::microseconds(2048)) << "GTO 8 at reset";
    w(reg::VCTRL, (r(reg::VCTRL) & ~reg::kVctrlGtoMask) | 3 | reg::kVctrlRobin);
    EXPECT_EQ(bus().bus_timeout(), std::chrono::microseconds(64));
    EXPECT_EQ(bus().arbitration(), vme::Arbitration::RoundRobin);
    w(reg::VCTRL, r(reg::VCTRL) | reg::kVctrlGtoMask);
    EXPECT_EQ(bus().bus_timeout(), vme::Nanoseconds{0}) << "code Fh: no timer";
    // A board that is not the system controller leaves the backplane alone.
    ChassisOptions o;
    o.system_controller = false;
    build(o);
    EXPECT_EQ(r(reg::VSTAT) & reg::kVstatScons, 0u);
    EXPECT_EQ(r(reg::GCSR_CSR) & reg::kGcsrScon, 0u);
    w(reg::VCTRL, (r(reg::VCTRL) & ~reg::kVctrlGtoMask) | 1);
    EXPECT_EQ(bus().bus_timeout(), std::chrono::microseconds(64)) << "the backplane's own setting";
}

}  // namespace
}  // namespace tarnwick::sim::tsi148::testing

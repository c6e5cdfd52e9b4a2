// Slave channels of the TSI148: the inbound window registers an offer
// programs, the channel numbers that can be programmed (twelve channels,
// the chip's own images taking no offers), what the chip's granularity
// refuses, the location monitor, A64, the refusals with their messages, two
// offers at most sharing a window, and the placement of given memory.

#include <gtest/gtest.h>

#include "driver/backends/tsi148/tests/rigs.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::backends::tsi148::testing {
namespace {

using namespace platform;
namespace am = sim::vme::am;
using File = std::shared_ptr<FileObject>;
using backends::testing::kBridgeSlaveRamBase;
using grammar::SlavePart;
using grammar::VmeSpace;
namespace sf = grammar::slave_flags;

File offered(SlaveBoard& rig, const char* name) {
    File f;
    EXPECT_EQ(rig.open(name, f), STATUS_SUCCESS) << name << "\n" << rig.said_all();
    if (f) rig.first_read(f);
    return f;
}

std::uint32_t itat(SlaveBoard& rig, unsigned n) { return rig.reg_value(reg::inbound(n, reg::kItat)); }

SlavePart part(VmeSpace space, std::uint64_t low, std::uint64_t high, std::uint64_t local) {
    SlavePart p;
    p.space = space;
    p.vme_low = low;
    p.vme_high = high;
    p.local_address = local;
    p.local_start = local;
    p.flags = sf::data_cycles | sf::non_privileged;
    return p;
}

TEST(Slaves, OfferProgramsTheHighestFreeWindow) {
    SlaveBoard rig;
    File f = offered(rig, "\\S\\sEcScDa(C000000#10000)z(20000000)");
    ASSERT_TRUE(f);
    EXPECT_EQ(rig.reg_value(reg::inbound(7, reg::kItsal)), 0x20000000u);
    EXPECT_EQ(rig.reg_value(reg::inbound(7, reg::kIteal)), 0x2000FFF0u) << "the low 4 bits are the window's own";
    EXPECT_EQ(rig.reg_value(reg::inbound(7, reg::kItofl)), 0xC000000u - 0x20000000u);
    EXPECT_EQ(rig.reg_value(reg::inbound(7, reg::kItofu)), 0xFFFFFFFFu) << "a 64-bit offset below";
    const std::uint32_t at = itat(rig, 7);
    EXPECT_NE(at & reg::kItatEn, 0u);
    EXPECT_EQ(at >> reg::kAsShift & 7, 2u) << "A32";
    EXPECT_EQ(at & 0xF, reg::kAtSupr | reg::kAtData) << "supervisory data cycles only";
    EXPECT_EQ(at & (reg::kItatBlt | reg::kItatMblt | reg::kItat2evme | reg::kItat2esst), 0u);
    for (unsigned n = 0; n < 7; ++n) EXPECT_EQ(itat(rig, n) & reg::kItatEn, 0u) << n;
    // Released: the window back at its disabled minimum.
    rig.close(f);
    EXPECT_EQ(itat(rig, 7), 0u);
    EXPECT_EQ(rig.reg_value(reg::inbound(7, reg::kItsal)), 0u);
}

TEST(Slaves, A64OfferIsReachedWithA64Cycles) {
    SlaveBoard rig;
    File f = offered(rig, "\\S\\s6a(#100)z(100000000)");
    ASSERT_TRUE(f) << rig.said_all();
    EXPECT_EQ(itat(rig, 7) >> reg::kAsShift & 7, 4u) << "the A64 code of the attribute register";
    EXPECT_EQ(rig.reg_value(reg::inbound(7, reg::kItsau)), 1u);
    ASSERT_TRUE(rig.remote_write(am::kA64Single, 0x100000010, "far"));
    EXPECT_EQ(rig.read(f, 0x10, 3), "far");
    EXPECT_FALSE(rig.reaches(am::kA32NonPrivData, 0x10)) << "not in A32";
}

// Channel 12 would be a thirteenth; channels 8, 9 and 11 are the chip's
// own images.  Refused, and nothing written.
TEST(Slaves, OnlyTheTwelveChannelsAndNeverTheChipsOwnImages) {
    SlaveBoard rig;
    Tsi148State& st = rig.state();
    const SlavePart p = part(VmeSpace::a32, 0x20000000, 0x2000FFFF, kBridgeSlaveRamBase);
    struct Case {
        unsigned channel;
        const char* message;
    };
    const Case cases[] = {
        {12, "Only 12 f(VME)->PCI intbound registers on the TSI148"},
        {13, "Only 12 f(VME)->PCI intbound registers on the TSI148"},
        {8, "This processor can not map VME interface control registers."},
        {9, "This processor can not map VME interface control registers."},
        {11, "This processor can not map VME interface control registers."},
    };
    auto block = [&] {
        std::vector<std::uint32_t> v;
        for (std::uint32_t off = 0x100; off < 0x1000; off += 4) v.push_back(rig.reg_value(off));
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        const auto before = block();
        rig.system().said.clear();
        EXPECT_FALSE(program_slave_channel(rig.ctx(), st, c.channel, p));
        EXPECT_TRUE(rig.said(c.message)) << rig.said_all();
        EXPECT_EQ(block(), before) << "no register written";
    }
    // The last inbound window and the location monitor can be.
    EXPECT_TRUE(program_slave_channel(rig.ctx(), st, 7, p)) << rig.said_all();
    EXPECT_NE(itat(rig, 7) & reg::kItatEn, 0u);
}

TEST(Slaves, GranularityOfEachSpaceIsRefusedWithItsMessage) {
    SlaveBoard rig;
    struct Case {
        VmeSpace space;
        std::uint64_t low, high, local;
        const char* message;
    };
    const std::uint64_t ram = kBridgeSlaveRamBase;
    const Case cases[] = {
        {VmeSpace::a16, 0x8008, 0x80FF, ram,
         "The TSI148 cannot map A16 VME start addresses with nonzero low 4 bits: 8008h"},
        {VmeSpace::a16, 0x8000, 0x80F0, ram, "The TSI148 cannot map A16 VME end addresses with zero low 4 bits: 80F0h"},
        {VmeSpace::a16, 0x8000, 0x80FF, ram + 8,
         "The TSI148 cannot map A16 PCI start addresses with nonzero low 4 bits: C000008h"},
        {VmeSpace::a24, 0x200800, 0x200FFF, ram,
         "The TSI148 cannot map A24 VME start addresses with nonzero low 12 bits: 200800h"},
        {VmeSpace::a24, 0x200000, 0x200800, ram,
         "The TSI148 cannot map A24 VME end addresses with zero low 12 bits: 200800h"},
        {VmeSpace::a32, 0x20008000, 0x2001FFFF, ram,
         "The TSI148 cannot map A32 or higher VME start addresses with nonzero low 16 bits: 20008000h"},
        {VmeSpace::a64, 0x100000000, 0x100001000, ram,
         "The TSI148 cannot map A32 or higher VME end addresses with zero low 16 bits: 100001000h"},
        {VmeSpace::a32, 0x20000000, 0x2000FFFF, ram + 0x1000,
         "The TSI148 cannot map A32 or higher PCI start addresses with nonzero low 16 bits: C001000h"},
        {VmeSpace::a16, 0xFFF0, 0x1000F, ram, "The ending address is beyond the end of the A16 space: 1000Fh"},
        {VmeSpace::a24, 0xFFF000, 0x1000FFF, ram, "The ending address is beyond the end of the A24 space: 1000FFFh"},
        {VmeSpace::a32, 0xFFFF0000, 0x10000FFFF, ram,
         "The ending address is beyond the end of the A32 space: 10000FFFFh"},
        {VmeSpace::user_am, 0x20000000, 0x2000FFFF, ram, "The TSI148 cannot map user AM or CR/CSR via this mechanism."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        rig.system().said.clear();
        EXPECT_FALSE(program_slave_channel(rig.ctx(), rig.state(), 7, part(c.space, c.low, c.high, c.local)));
        EXPECT_TRUE(rig.said(c.message)) << rig.said_all();
        EXPECT_EQ(itat(rig, 7) & reg::kItatEn, 0u);
    }
}

TEST(Slaves, RefusalsNameTheirReason) {
    struct Refusal {
        const char* first;  // held open (null: none)
        const char* second;
        const char* message;
    };
    const Refusal cases[] = {
        {nullptr, "\\S\\sU(11)a(#100)z(200000)",
         "The TSI 148 cannot respond to VME master cycles with custom AM codes."},
        {nullptr, "\\S\\sEa(#100)z(20000000)t(S)",
         "On this processor, PCI targets from VME with swapping can only happen with 8 byte maximum transfers."},
        // The register image needs control code 31, which this back-end
        // does not answer: refused at the name, with a message.
        {nullptr, "\\S\\sEfz(31000000)", "This processor can not map VME interface control registers."},
        {"\\S\\sEmz(30000000)", "\\S\\sEmz(30010000)",
         "TSI148 chip location monitor space already being offered, there are insufficient resources for a second "
         "one."},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.second);
        SlaveBoard rig;
        File held, refused;
        if (c.first) {
            ASSERT_EQ(rig.open(c.first, held), STATUS_SUCCESS) << rig.said_all();
        }
        const unsigned active = rig.control(VC_SLAVE_ACTIVE);
        EXPECT_NE(rig.open(c.second, refused), STATUS_SUCCESS);
        EXPECT_TRUE(rig.said(c.message)) << rig.said_all();
        EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), active) << "a refused offer holds no channel";
    }
}

TEST(Slaves, RegisterImagePartIsRefusedByTheBackEndToo) {
    SlaveBoard rig;
    SlavePart p = part(VmeSpace::a32, 0x31000000, 0x31000FFF, 0);
    p.flags |= sf::bridge_registers;
    grammar::Request request;
    EXPECT_EQ(rig.ops().Vendor_Offer_Slave(rig.ctx(), p, request), kSlaveRefused);
    EXPECT_TRUE(rig.said("This processor can not map VME interface control registers.")) << rig.said_all();
    EXPECT_EQ(rig.reg_value(reg::CSRAT) & reg::kImageEn, 0u);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 0u);
}

TEST(Slaves, LocationMonitorIsOfferedAndReleasedOnItsOwnChannel) {
    SlaveBoard rig;
    // Another file open, so that closing the monitor's is not the last
    // close (which resets the whole chip).
    File other = offered(rig, "\\S\\sEa(#100)z(20000000)");
    File lm = offered(rig, "\\S\\sEmz(30000000)");
    ASSERT_TRUE(other && lm);
    EXPECT_EQ(rig.reg_value(reg::LMBAL), 0x30000000u);
    const std::uint32_t lmat = rig.reg_value(reg::LMAT);
    EXPECT_NE(lmat & reg::kImageEn, 0u);
    EXPECT_EQ(lmat >> reg::kAsShift & 7, 2u);
    // A hit of the second monitor (offset 8) from afar.
    rig.set_reg(reg::INTEN, rig.reg_value(reg::INTEN) | 0xFu << reg::kIntLm0);
    ASSERT_TRUE(rig.remote_write(am::kA32NonPrivData, 0x30000008, "m"));
    EXPECT_EQ(rig.reg_value(reg::INTS) >> reg::kIntLm0 & 0xF, 2u);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 2u);
    // Released from channel 10, outside the inbound windows.
    rig.close(lm);
    EXPECT_EQ(rig.reg_value(reg::LMAT) & reg::kImageEn, 0u);
    EXPECT_EQ(rig.reg_value(reg::LMBAL), 0u);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 1u);
    EXPECT_TRUE(offered(rig, "\\S\\sEmz(30010000)")) << "free again";
}

TEST(Slaves, TwoOffersAtMostShareAWindowAndItShrinksToTheOneLeft) {
    SlaveBoard rig;
    File low = offered(rig, "\\S\\sEa(C000000#10000)z(20000000)");
    File high = offered(rig, "\\S\\sEa(C010000#10000)z(20010000)");
    ASSERT_TRUE(low && high);
    EXPECT_EQ(rig.state().slaves[7].users.size(), 2u);
    EXPECT_EQ(rig.reg_value(reg::inbound(7, reg::kIteal)), 0x2001FFF0u) << "grown over both";
    EXPECT_EQ(itat(rig, 6) & reg::kItatEn, 0u);
    // A third touching them: a window of its own, so that none leaving
    // from the middle would leave a gap the window could not leave out.
    File third = offered(rig, "\\S\\sEa(C020000#10000)z(20020000)");
    ASSERT_TRUE(third);
    EXPECT_NE(itat(rig, 6) & reg::kItatEn, 0u);
    EXPECT_EQ(rig.reg_value(reg::inbound(6, reg::kItsal)), 0x20020000u);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 3u) << "one count per offer";
    rig.close(low);
    EXPECT_EQ(rig.reg_value(reg::inbound(7, reg::kItsal)), 0x20010000u) << "shrunk to the one left";
    EXPECT_EQ(rig.reg_value(reg::inbound(7, reg::kIteal)), 0x2001FFF0u);
    EXPECT_EQ(rig.reg_value(reg::inbound(7, reg::kItofl)), 0xC010000u - 0x20010000u);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 2u);
}

// The first window in use places given memory it already presents (the
// part's VME base moves to where the window shows that memory); memory
// outside it, or another kind of offer, is left as it is.
TEST(Slaves, MatchPlacesMemoryTheFirstWindowAlreadyPresents) {
    SlaveBoard rig;
    File wide = offered(rig, "\\S\\sEa(C000000#20000)z(20000000)");
    ASSERT_TRUE(wide);
    SlavePart p = part(VmeSpace::a32, 0x30000000, 0x3000FFFF, 0xC010000);
    p.flags = rig.state().slaves[7].flags;
    const SlavePart* fit = rig.ops().Vendor_Match_Slave(rig.ctx(), p, 0x20000000, 0x10000000);
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(fit->vme_low, 0x20010000u);
    EXPECT_EQ(fit->vme_high, 0x2001FFFFu);
    EXPECT_EQ(fit->local_address, 0xC010000u);
    // Beyond the window's end: left as it is.
    SlavePart beyond = part(VmeSpace::a32, 0x30000000, 0x3001FFFF, 0xC010000);
    beyond.flags = p.flags;
    EXPECT_EQ(rig.ops().Vendor_Match_Slave(rig.ctx(), beyond, 0x20000000, 0x10000000), nullptr);
    EXPECT_EQ(beyond.vme_low, 0x30000000u);
    // Outside the range given: left as it is.
    SlavePart outside = part(VmeSpace::a32, 0x30000000, 0x3000FFFF, 0xC010000);
    outside.flags = p.flags;
    EXPECT_EQ(rig.ops().Vendor_Match_Slave(rig.ctx(), outside, 0x40000000, 0x10000000), nullptr);
    // Another kind (supervisory only): left as it is.
    SlavePart other = part(VmeSpace::a32, 0x30000000, 0x3000FFFF, 0xC010000);
    other.flags = sf::supervisory | sf::data_cycles;
    EXPECT_EQ(rig.ops().Vendor_Match_Slave(rig.ctx(), other, 0x20000000, 0x10000000), nullptr);
}

}  // namespace
}  // namespace tarnwick::backends::tsi148::testing

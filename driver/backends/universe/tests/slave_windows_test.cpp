// Slave windows of this chip: slave files opened through the real driver
// and dispatch on a board's chassis, checked from the far side by a remote
// master on the backplane and in the chip's image registers.  The bodies
// every bridge row runs are in driver/backends/tests/slave_cases.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/backends/universe/backend.h"
#include "driver/backends/universe/tests/slave_rig.h"
#include "driver/slave/tests/slave_cases.h"
#include "sim/universe/registers.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::backends::universe::testing {
namespace {

using slave::testing::SlaveFilesOnTheBus;
using slave::testing::SlaveRigMaker;

INSTANTIATE_TEST_SUITE_P(Bridge, SlaveFilesOnTheBus,
                         ::testing::Values(SlaveRigMaker{"XVME655",
                                                         [] {
                                                             return std::unique_ptr<slave::testing::SlaveBusRig>(
                                                                 std::make_unique<SlaveBridgeRig>("XVME655"));
                                                         }}),
                         slave::testing::slave_rig_name);

using namespace platform;
namespace am = sim::vme::am;
namespace reg = sim::universe::reg;
using File = std::shared_ptr<FileObject>;

// Reported when no image can take an offer, either because the images are used up or because the
// one image that would fit is busy.
constexpr const char* kNoSpace =
    "There was not enough local or VME space both compatible, in range, and now unallocated to accept this request.";

// Opens a slave file and takes its first read (the assignment record), so
// that later reads reach the memory.
File offered(SlaveBridgeRig& rig, const char* name) {
    // On a failed open the first read is skipped and the null file is returned, so callers assert
    // on the result before using it.
    File f;
    EXPECT_EQ(rig.open(name, f), STATUS_SUCCESS) << name << "\n" << rig.said_all();
    if (f) rig.first_read(f);
    return f;
}

// Looks at the enable bit in the chip's own control register rather than at the driver's state, so
// it shows what a bus cycle would meet.
bool enabled(SlaveBridgeRig& rig, unsigned image) {
    return (rig.chip().read_register(reg::kVsiBase[image]) & reg::kCtlEn) != 0;
}

// ---- which image an offer takes, and when there is none

TEST(SlaveWindows, FirstChipHasFourImagesTheLaterEight) {
    // Four offers that cannot share an image (their cycle choices differ).
    const char* four[] = {"\\S\\sEcScDa(#100)z(20000000)", "\\S\\sEcVcDa(#100)z(21000000)",
                          "\\S\\sEcScGa(#100)z(22000000)", "\\S\\sEcVcGa(#100)z(23000000)"};
    // Revision 0 offers four images and revision 1 eight, so the same fifth offer must fail on one
    // and succeed on the other.
    for (const std::uint8_t revision : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(revision));
        sim::universe::ChassisOptions o;
        o.revision = revision;
        SlaveBridgeRig rig("XVME655", o);
        std::vector<File> files(4);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(rig.open(four[i], files[i]), STATUS_SUCCESS) << rig.said_all();
        EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 4u);
        for (const char* fifth : {"\\S\\sEa(#100)z(24000000)", "\\S\\sSa(#100)z(200000)"}) {
            SCOPED_TRACE(fifth);
            File f;
            // Both fifth offers are refused with the same text on revision 0. Without clearing,
            // the message from the first would satisfy the check for the second.
            rig.system().said.clear();
            const NTSTATUS s = rig.open(fifth, f);
            if (revision == 0) {
                EXPECT_NE(s, STATUS_SUCCESS);
                EXPECT_TRUE(rig.said(kNoSpace)) << rig.said_all();
            } else {
                ASSERT_EQ(s, STATUS_SUCCESS) << rig.said_all();
                EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 5u);
                // Closing brings the count back to four, so the next fifth offer is again tested
                // against four busy images and again makes five.
                rig.system().close(f);
            }
        }
    }
}

// The second A16 offer fails although most images are still free, and the identical offer succeeds
// once the first file closes. That shows the refusal came from image 0 being busy and not from the
// offer itself.
TEST(SlaveWindows, A16AlwaysTakesTheFirstImage) {
    SlaveBridgeRig rig("XVME655");
    File a16, a32, other16;
    ASSERT_EQ(rig.open("\\S\\sIa(#100)z(8000)", a16), STATUS_SUCCESS) << rig.said_all();
    EXPECT_TRUE(enabled(rig, 0));
    ASSERT_EQ(rig.open("\\S\\sEa(#100)z(20000000)", a32), STATUS_SUCCESS);
    EXPECT_TRUE(enabled(rig, 7)) << "other spaces take the highest free image";
    // The first image is busy with an offer this one can't share.
    EXPECT_NE(rig.open("\\S\\sIcSa(#100)z(C000)", other16), STATUS_SUCCESS);
    EXPECT_TRUE(rig.said(kNoSpace)) << rig.said_all();
    rig.system().close(a16);
    EXPECT_FALSE(enabled(rig, 0));
    ASSERT_EQ(rig.open("\\S\\sIcSa(#100)z(C000)", other16), STATUS_SUCCESS) << rig.said_all();
    // Reads at the new base with a supervisor code, the kind this offer accepts, to show that
    // image 0 now serves C000h.
    bool ok = false;
    rig.remote_read(am::kA16Super, 0xC000, 1, &ok);
    EXPECT_TRUE(ok);
}

// ---- refusals with their messages

struct Refusal {
    // The conflict may come from the master side too: the first case holds the user code with a
    // mapped \V open, the second with a slave file.
    const char* first;   // held open (null: none)
    const char* second;  // refused
    const char* message;
};

// Covers conflicts with something already held as well as offers the chip can't make at all. In
// the last case the 100h bytes asked for grow to a 10000h unit, so the window would run from
// FFFF0000h to FFFFFFFFh and its exclusive end would be 100000000h, which needs 33 bits.
TEST(SlaveWindows, RefusalsNameTheirReason) {
    const Refusal cases[] = {
        {"\\V\\sU(11)a(100000#100)t(4)", "\\S\\sU(12)a(#100)z(200000)",
         "User AM code 11 is in use by a pre-existing VME request, there are insufficient resources for a different "
         "one."},
        {"\\S\\sU(11)a(#100)z(300000)", "\\S\\sU(12)a(#100)z(200000)",
         "User AM code 11 is in use by a pre-existing VME request, there are insufficient resources for a different "
         "one."},
        {"\\S\\sEmz(30000000)", "\\S\\sEmz(30010000)",
         "Universe chip location monitor space already being offered, there are insufficient resources for a second "
         "one."},
        {"\\S\\sEfz(31000000)", "\\S\\sEfz(31010000)",
         "Universe chip control registers already being offered, there are insufficient resources for a different "
         "one."},
        {nullptr, "\\S\\s6a(#100)z(100000000)", "The Universe II cannot address the A64 space."},
        // The bound register of an image cannot hold 4 GB.
        {nullptr, "\\S\\sEa(#100)z(FFFF0000)",
         "The Universe chip can't offer a slave window that ends at 4 GB (VME FFFF0000h - FFFFFFFFh)."},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.second);
        SlaveBridgeRig rig("XVME655");
        File held, refused;
        if (c.first) {
            ASSERT_EQ(rig.open(c.first, held), STATUS_SUCCESS) << rig.said_all();
        }
        // Taken after the first open, so that whatever the held file uses is part of the baseline
        // and only the refused open could change the count.
        const unsigned active = rig.control(VC_SLAVE_ACTIVE);
        EXPECT_NE(rig.open(c.second, refused), STATUS_SUCCESS);
        EXPECT_TRUE(rig.said(c.message)) << rig.said_all();
        EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), active) << "a refused offer holds no image";
    }
}

TEST(SlaveWindows, UserCodeSharedWithTheMasterSide) {
    SlaveBridgeRig rig("XVME655");
    File mapped, slave;
    ASSERT_EQ(rig.open("\\V\\sU(11)a(100000#100)t(4)", mapped), STATUS_SUCCESS) << rig.said_all();
    ASSERT_EQ(rig.open("\\S\\sU(11)a(#100)z(200000)", slave), STATUS_SUCCESS) << rig.said_all();
    const slave::SlaveMemoryAssignments a = rig.first_read(slave);
    ASSERT_TRUE(rig.remote_write(0x11, a.vme_user_offset, "user"));
    EXPECT_EQ(rig.read(slave, 0, 4), "user");
    bool ok = true;
    rig.remote_read(0x12, a.vme_user_offset, 1, &ok);
    EXPECT_FALSE(ok) << "another user code";
    // The code stays held while either side uses it.
    rig.system().close(mapped);
    File other_mapped;
    EXPECT_NE(rig.open("\\V\\sU(12)a(100000#100)t(4)", other_mapped), STATUS_SUCCESS) << "the slave holds 11h";
    EXPECT_TRUE(
        rig.said("Only one user AM code can be active for mapped memory, currently another process has "
                 "reserved code 11h, can't grant 12h (file I/O user AM's are always granted)"))
        << rig.said_all();
    File other;
    EXPECT_NE(rig.open("\\S\\sU(12)a(#100)z(400000)", other), STATUS_SUCCESS);
    rig.system().close(slave);
    EXPECT_EQ(rig.open("\\S\\sU(12)a(#100)z(400000)", other), STATUS_SUCCESS) << rig.said_all();
}

TEST(SlaveWindows, RegisterImageAndLocationMonitorFromAfar) {
    SlaveBridgeRig rig("XVME655");
    File regs, lm;
    ASSERT_EQ(rig.open("\\S\\sEcNfz(31000000)", regs), STATUS_SUCCESS) << rig.said_all();
    bool ok = false;
    // The first register holds the PCI vendor id 10E3h, and the bytes appear low byte first: E3h,
    // then 10h.
    EXPECT_EQ(rig.remote_read(am::kA32NonPrivData, 0x31000000, 2, &ok), "\xE3\x10");
    EXPECT_TRUE(ok);
    ASSERT_EQ(rig.open("\\S\\sEmz(30000000)", lm), STATUS_SUCCESS) << rig.said_all();
    // Status bits are cleared by writing ones to them, so a monitor bit seen below must come from
    // the write that follows.
    rig.chip().write_register(reg::LINT_STAT, 0xFFFFFFFFu);
    ASSERT_TRUE(rig.remote_write(am::kA32NonPrivData, 0x30000008, "m"));
    // The write at offset 8 from the monitor's base raises the interrupt of the second monitor,
    // hence the + 1.
    EXPECT_NE(rig.chip().read_register(reg::LINT_STAT) & (1u << (reg::kLintLm0 + 1)), 0u);
    // The register image and the location monitor both count as active, though neither offers
    // slave memory.
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 2u);
    rig.system().close(regs);
    rig.remote_read(am::kA32NonPrivData, 0x31000000, 1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 1u);
}

// ---- sharing one image, and letting go of it

// What the far side reaches as offers share an image and leave is the
// shared body; here the image's count and bound.
TEST(SlaveWindows, SharedImageCountsOnceAndItsBoundFollowsItsOffers) {
    SlaveBridgeRig rig("XVME655");
    // Given memory and VME bases one unit apart: one translation offset.
    File low = offered(rig, "\\S\\sEa(C000000#10000)z(20000000)");
    File high = offered(rig, "\\S\\sEa(C010000#10000)z(20010000)");
    ASSERT_TRUE(low && high);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 1u) << "the second offer extends the first image";
    const SlaveWindow& w = rig.state().slaves[7];
    EXPECT_EQ(w.users.size(), 2u);
    EXPECT_EQ(rig.chip().read_register(reg::kVsiBase[7] + reg::kImageBd), 0x20020000u);
    // A third offer touching them takes an image of its own.
    File third = offered(rig, "\\S\\sEa(C020000#10000)z(20020000)");
    ASSERT_TRUE(third);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 2u);
    EXPECT_EQ(rig.chip().read_register(reg::kVsiBase[7] + reg::kImageBd), 0x20020000u);
    rig.system().close(third);
    rig.system().close(low);
    EXPECT_EQ(rig.chip().read_register(reg::kVsiBase[7] + reg::kImageBs), 0x20010000u) << "shrunk";
    EXPECT_TRUE(enabled(rig, 7));
    rig.system().close(high);
    EXPECT_FALSE(enabled(rig, 7));
}

TEST(SlaveWindows, GivenMemoryWithoutABaseIsPlacedWhereAnImageAlreadyMapsIt) {
    SlaveBridgeRig rig("XVME655");
    File high = offered(rig, "\\S\\sEa(C010000#10000)z(20010000)");
    // The memory just below the first offer's: placed on VME just below it,
    // in the same image (not at the lowest free address).
    File next = offered(rig, "\\S\\sEa(C000000#10000)");
    ASSERT_TRUE(high && next);
    // The image of the first offer maps with an offset of 20010000h - C010000h = 14000000h.
    // Applying it to the new memory gives C000000h + 14000000h = 20000000h, so the image only has
    // to grow downwards.
    EXPECT_EQ(rig.system().driver.requests().find(next.get())->slave()->vme_low, 0x20000000u);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 1u);
    ASSERT_TRUE(rig.remote_write(am::kA32NonPrivData, 0x20000008, "next"));
    EXPECT_EQ(rig.read(next, 8, 4), "next");
}

TEST(SlaveWindows, PostedWritesTakeTheirOwnImage) {
    SlaveBridgeRig rig("XVME655");
    File a = offered(rig, "\\S\\sEa(C000000#10000)z(20000000)");
    // Adjacent with the right memory, but posted writes.
    File c = offered(rig, "\\S\\sEuPa(C010000#10000)z(20010000)");
    ASSERT_TRUE(a && c);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 2u);
    ASSERT_TRUE(rig.remote_write(am::kA32NonPrivData, 0x20010000, "c"));
    EXPECT_EQ(rig.read(c, 0, 1), "c");
}

// ---- bus ownership while a slave window is in use

TEST(SlaveWindows, MasterTransfersHoldTheBusWhileASlaveWindowIsInUse) {
    // The run without a slave file is the control: it shows that the same transfer does not take
    // bus ownership unless a slave window is in use.
    for (const bool with_slave : {false, true}) {
        SCOPED_TRACE(with_slave);
        SlaveBridgeRig rig("XVME655");
        File s, m;
        if (with_slave) {
            ASSERT_EQ(rig.open("\\S\\sEa(#100)z(20000000)", s), STATUS_SUCCESS) << rig.said_all();
        }
        ASSERT_EQ(rig.open("\\M\\sEa(a000#10)t(4)f(B)", m), STATUS_SUCCESS) << rig.said_all();
        // Clears a leftover ownership status, so that the bit read after the transfer tells about
        // this transfer alone.
        rig.chip().write_register(reg::LINT_STAT, 1u << reg::kLintVown);
        std::string got;
        ASSERT_EQ(rig.system().read(m, 16, 0, got), STATUS_SUCCESS);
        EXPECT_EQ(got.size(), 16u);
        const bool owned = (rig.chip().read_register(reg::LINT_STAT) & (1u << reg::kLintVown)) != 0;
        EXPECT_EQ(owned, with_slave) << "the chip asked for and was granted the bus";
        // Argument 0 only queries the lock, so the check does not change what it measures. The
        // register read after it confirms that the chip's own request bit is off too.
        EXPECT_EQ(rig.control(VC_BUS_LOCK, 0), 0u) << "and gave it back";
        EXPECT_EQ(rig.chip().read_register(reg::MAST_CTL) & reg::kMastVown, 0u) << "nor holds it after";
    }
}

// ---- the chip reset

// The shared body resets offers in images; here the register image too.
TEST(SlaveWindows, ChipResetAlsoTurnsTheRegisterImageOff) {
    SlaveBridgeRig rig("XVME655");
    File a, regs;
    ASSERT_EQ(rig.open("\\S\\sEa(#100)z(20000000)", a), STATUS_SUCCESS) << rig.said_all();
    ASSERT_EQ(rig.open("\\S\\sEfz(31000000)", regs), STATUS_SUCCESS) << rig.said_all();
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 2u);
    rig.system().driver.vendor_ops().Vendor_Last_Close(rig.system().driver.vendor_context());
    for (unsigned i = 0; i < 8; ++i) EXPECT_FALSE(enabled(rig, i)) << i;
    EXPECT_EQ(rig.chip().read_register(reg::VRAI_CTL) & reg::kCtlEn, 0u);
    EXPECT_FALSE(rig.reaches(am::kA32NonPrivData, 0x31000000));
    rig.system().close(regs);
    rig.system().close(a);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 0u);
}

// ---- the slave byte-swap channel

TEST(SlaveWindows, SlaveSwapChannelHeldWithTheWindow) {
    // This board has swap hardware, with one channel per direction: swap[0] for masters and
    // swap[1] for slave windows. A channel has one mode and a count of users, and its mode can
    // change only when the count is back at zero.
    SlaveBridgeRig rig("VMIVME7740");
    File swapped, plain, second;
    ASSERT_EQ(rig.open("\\S\\sEa(#100)z(20000000)t(S)", swapped), STATUS_SUCCESS) << rig.said_all();
    EXPECT_EQ(rig.state().swap[1].users, 1u);
    EXPECT_TRUE(rig.state().swap[1].swap);
    EXPECT_EQ(rig.state().swap[0].users, 0u) << "the master channel is untouched";
    // The channel is in use with swapping: an unswapped offer can't have it.
    EXPECT_NE(rig.open("\\S\\sEa(#100)z(21000000)t(N)", plain), STATUS_SUCCESS);
    EXPECT_TRUE(rig.said("Parameter error: The byte swapping hardware is in use in an incompatible mode."))
        << rig.said_all();
    // The refused offer must not be counted, or the channel would stay tied to swapping after the
    // last real user had closed.
    EXPECT_EQ(rig.state().swap[1].users, 1u);
    // Refused after taking the channel: it gives its use back.
    File a64;
    EXPECT_NE(rig.open("\\S\\s6a(#100)z(100000000)t(S)", a64), STATUS_SUCCESS);
    EXPECT_TRUE(rig.said("The Universe II cannot address the A64 space.")) << rig.said_all();
    EXPECT_EQ(rig.state().swap[1].users, 1u) << "a refused offer gives its use back";
    // An offer that wants the mode already set joins the channel, which raises the count to two
    // instead of being refused.
    ASSERT_EQ(rig.open("\\S\\sEa(#100)z(22000000)t(S)", second), STATUS_SUCCESS) << rig.said_all();
    EXPECT_EQ(rig.state().swap[1].users, 2u);
    rig.system().close(swapped);
    rig.system().close(second);
    EXPECT_EQ(rig.state().swap[1].users, 0u);
    // The name refused at the start is accepted now that the channel has no users and can be set
    // to no swapping.
    ASSERT_EQ(rig.open("\\S\\sEa(#100)z(21000000)t(N)", plain), STATUS_SUCCESS) << rig.said_all();
}

// On a board without swap hardware the request fails as a whole instead of giving an unswapped
// window, and neither an image nor a channel use is left behind.
TEST(SlaveWindows, SwapRefusedWithoutSwapHardware) {
    SlaveBridgeRig rig("XVME655");
    File f;
    EXPECT_NE(rig.open("\\S\\sEa(#100)z(20000000)t(S)", f), STATUS_SUCCESS);
    EXPECT_EQ(rig.control(VC_SLAVE_ACTIVE), 0u);
    EXPECT_EQ(rig.state().swap[1].users, 0u);
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing

// Slave offers on the adapter: the remote card's VME window onto PC memory,
// page by page through map registers 8192..12287, checked from a VME master
// on the backplane; refusals, sharing, release, and automatic placement.

#include "driver/backends/bit3/tests/fixture.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::bit3::testing {
namespace {

using grammar::SlavePart;
using grammar::VmeSpace;
namespace sf = grammar::slave_flags;
namespace am = sim::vme::am;

constexpr std::uint64_t kWindow = 0x80000000;  // B3_PCIWIN_LOW's default
constexpr std::uint64_t kRam = 0xC000000;      // free RAM above the operating system's

SlavePart offer_at(std::uint64_t vme, std::uint64_t length, std::uint64_t local, VmeSpace space = VmeSpace::a32) {
    SlavePart p;
    p.space = space;
    p.vme_low = vme;
    p.vme_high = vme + length - 1;
    p.local_address = local;
    return p;
}

class Slaves : public ::testing::Test {
protected:
    void SetUp() override { a.bring_up(); }
    SlaveOffer offer(SlavePart& p) { return a.ctx.ops().Vendor_Offer_Slave(a.ctx, p, request); }
    void release(SlavePart& p) { a.ctx.ops().Vendor_Release_Slave(a.ctx, p); }
    Adapter a;
    grammar::Request request;
};

TEST_F(Slaves, OfferedPagesReachPcMemoryFromVme) {
    sim::vme::RemoteMaster other(a.bus(), "other");
    SlavePart p = offer_at(kWindow + 0x10000, 0x2000, kRam);
    ASSERT_EQ(offer(p), kSlaveProgrammed);
    EXPECT_EQ(a.adapter().map_register(kSlaveFirst + 16), map_word(kRam, 0, kFunctionVme, false));
    EXPECT_EQ(a.adapter().map_register(kSlaveFirst + 17), map_word(kRam + 0x1000, 0, kFunctionVme, false));
    EXPECT_EQ(a.control(VC_SLAVE_ACTIVE), 2u);
    ASSERT_TRUE(other.write_value(am::kA32NonPrivData, kWindow + 0x11FFC, 4, 0x11223344).ok());
    EXPECT_EQ(a.chassis.machine->memory().read(kRam + 0x1FFC, 4), 0x44332211u);
    release(p);
    EXPECT_EQ(a.control(VC_SLAVE_ACTIVE), 0u);
    EXPECT_FALSE(other.write_value(am::kA32NonPrivData, kWindow + 0x11FFC, 4, 0).ok()) << "the page steers nothing";
}

TEST_F(Slaves, RefusalsAndRangesTheWindowCannotServe) {
    struct Case {
        SlavePart part;
        SlaveOffer result;
        const char* message;
    };
    SlavePart io = offer_at(kWindow, 0x1000, kRam);
    io.flags |= sf::local_io_space;
    const Case cases[] = {
        {offer_at(0x1000, 0x1000, kRam, VmeSpace::a16), kSlaveRefused,
         "The Bit3 617 can't map VME A16 IO space to local memory, only A24 or A32."},
        {offer_at(0x1000, 0x1000, kRam, VmeSpace::a24), kSlaveRefused,
         "This Bit3 617 is jumpered to respond only to A32 space."},
        {offer_at(0x1000, 0x1000, kRam, VmeSpace::user_am), kSlaveRefused,
         "The Bit3 617 can't map user AM space or A64 space to local memory, only A24 or A32."},
        {offer_at(0x1000, 0x1000, kRam, VmeSpace::a64), kSlaveRefused,
         "The Bit3 617 can't map user AM space or A64 space to local memory, only A24 or A32."},
        {io, kSlaveRefused, "The Bit3 617 can't map VME to local IO space."},
        {offer_at(kWindow - 0x1000, 0x2000, kRam), kSlaveNoFreeWindow, nullptr},
        {offer_at(kWindow + 0xFFF000, 0x2000, kRam), kSlaveNoFreeWindow, nullptr},
    };
    for (Case c : cases) {
        a.said.clear();
        EXPECT_EQ(offer(c.part), c.result) << (c.message ? c.message : "outside the window");
        if (c.message) {
            EXPECT_TRUE(a.said_text(c.message)) << c.message;
        }
    }
    EXPECT_EQ(a.control(VC_SLAVE_ACTIVE), 0u);
}

TEST_F(Slaves, PagesShareOnlyWhatTheySteerAlike) {
    SlavePart first = offer_at(kWindow, 0x2000, kRam);
    ASSERT_EQ(offer(first), kSlaveProgrammed);
    SlavePart same = offer_at(kWindow + 0x1000, 0x1000, kRam + 0x1000);
    EXPECT_EQ(offer(same), kSlaveProgrammed) << "the same PC page: shared";
    SlavePart other_memory = offer_at(kWindow + 0x1000, 0x1000, kRam + 0x8000);
    EXPECT_EQ(offer(other_memory), kSlaveNoFreeWindow);
    SlavePart swapped = offer_at(kWindow + 0x1000, 0x1000, kRam + 0x1000);
    swapped.flags |= sf::byte_swap;
    EXPECT_EQ(offer(swapped), kSlaveNoFreeWindow);
    release(first);
    EXPECT_EQ(a.adapter().map_register(kSlaveFirst) & kInvalid, kInvalid);
    EXPECT_EQ(a.adapter().map_register(kSlaveFirst + 1) & kInvalid, 0u) << "still offered by the other";
    release(same);
    EXPECT_EQ(a.adapter().map_register(kSlaveFirst + 1) & kInvalid, kInvalid);
}

TEST_F(Slaves, PlacementPrefersPagesAlreadySteeredThatWay) {
    SlavePart existing = offer_at(kWindow + 0x30000, 0x10000, kRam);
    ASSERT_EQ(offer(existing), kSlaveProgrammed);
    SlavePart probe = offer_at(kWindow, 0x4000, kRam + 0x2000);
    // Pages kRam + 2000h.. are steered at window offset 32000h: a start of
    // 30000h shares none of them (its pages would hold kRam + 2000h.. at
    // 30000h, where kRam.. is), so the earliest free 64 KB step wins.
    SlavePart* fit = a.ctx.ops().Vendor_Match_Slave(a.ctx, probe, kWindow, 0x1000000);
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(fit->vme_low, kWindow);
    SlavePart twin = offer_at(kWindow, 0x10000, kRam);
    fit = a.ctx.ops().Vendor_Match_Slave(a.ctx, twin, kWindow, 0x1000000);
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(fit->vme_low, kWindow + 0x30000) << "where the same memory is offered already";
    EXPECT_EQ(fit->vme_high, kWindow + 0x3FFFF);
    SlavePart outside = offer_at(0x1000, 0x1000, kRam);
    EXPECT_EQ(a.ctx.ops().Vendor_Match_Slave(a.ctx, outside, 0, 0x10000), nullptr);
    release(existing);
}

TEST(SlavesA24, AnA24WindowTakesA24Offers) {
    Adapter a("pc_window_space = A24\n");
    a.set_value("B3_PCIWIN_A32", 0);
    a.set_value("B3_PCIWIN_LOW", 0);
    a.set_value("B3_PCIWIN_HIGH", 0xFFFFFF);
    a.bring_up();
    grammar::Request request;
    SlavePart p = offer_at(0x200000, 0x1000, kRam, VmeSpace::a24);
    EXPECT_EQ(a.ctx.ops().Vendor_Offer_Slave(a.ctx, p, request), kSlaveProgrammed);
    SlavePart q = offer_at(0x200000, 0x1000, kRam, VmeSpace::a32);
    EXPECT_EQ(a.ctx.ops().Vendor_Offer_Slave(a.ctx, q, request), kSlaveRefused);
    EXPECT_TRUE(a.said_text("This Bit3 617 is jumpered to respond only to A24 space."));
}

}  // namespace
}  // namespace tarnwick::backends::bit3::testing

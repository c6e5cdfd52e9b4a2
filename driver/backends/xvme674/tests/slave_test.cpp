// The slave window of the XVME-674 offered directly: its size from the
// slave RAM settings, the layout that ties a VME address to each local
// address, where placement puts an offer, and the window's ports.

#include "driver/backends/xvme674/tests/fixture.h"

namespace tarnwick::backends::xvme674::testing {
namespace {

using grammar::SlavePart;
using grammar::VmeSpace;
using platform::STATUS_SUCCESS;
namespace sf = grammar::slave_flags;

// An offer of `length` bytes of local memory at `local` at VME `vme`.
SlavePart part(VmeSpace space, std::uint64_t local, std::uint64_t vme, std::uint64_t length = 0x10000) {
    SlavePart p;
    p.space = space;
    p.local_address = p.local_start = local;
    p.vme_low = p.vme_base = vme;
    p.vme_high = vme + length - 1;
    p.vme_length = static_cast<std::uint32_t>(length);
    return p;
}

class Slave : public ::testing::Test {
protected:
    void up(std::uint32_t ram_base, std::uint32_t ram_length) {
        b.parameters.SlaveRamBase = ram_base;
        b.parameters.SlaveRamLength = ram_length;
        ASSERT_EQ(b.init(), STATUS_SUCCESS);
    }
    SlaveOffer offer(SlavePart p) { return Vendor_Offer_Slave(b.ctx, p, request); }

    Board b;
    grammar::Request request;
};

TEST_F(Slave, WindowSizeHoldsTheSlaveRam) {
    struct Case {
        std::uint32_t base, length;
        std::uint8_t size_code;
    };
    const Case cases[] = {{0x400000, 0x200000, 1}, {0, 0x400000, 0}, {0xC00000, 0x400000, 2}, {0x1800000, 0x800000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + c.length);
        Board fresh;
        fresh.parameters.SlaveRamBase = c.base;
        fresh.parameters.SlaveRamLength = c.length;
        ASSERT_EQ(fresh.init(), STATUS_SUCCESS);
        const std::uint64_t size = 4ull << 20 << c.size_code;
        // The slave RAM's last 64 KB, where the layout puts it in a window at 60000000h.
        const std::uint64_t local = c.base + c.length - 0x10000;
        SlavePart p = part(VmeSpace::a32, local, 0x60000000 + local - 0x60000);
        EXPECT_EQ(Vendor_Offer_Slave(fresh.ctx, p, request), kSlaveProgrammed);
        EXPECT_EQ((fresh.port(model::kSlaveConfig) >> model::kSlaveSizeShift) & 3, c.size_code);
        const auto placed = fresh.chassis.board->slave_placement();
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->base, 0x60000000u);
        EXPECT_EQ(placed->size, size);
    }
}

TEST_F(Slave, OffersFollowTheWindowLayout) {
    up(0x1800000, 0x800000);  // a 32 MB window
    struct Case {
        const char* name;
        SlavePart p;
        SlaveOffer result;
    };
    const Case cases[] = {
        {"below the hole", part(VmeSpace::a32, 0x10000, 0x40010000), kSlaveProgrammed},
        {"above the hole", part(VmeSpace::a32, 0x1FF0000, 0x41F90000), kSlaveProgrammed},
        {"not where the layout puts it", part(VmeSpace::a32, 0x1FF0000, 0x41FF0000), kSlaveNoFreeWindow},
        {"across the hole", part(VmeSpace::a32, 0x90000, 0x40090000, 0x20000), kSlaveNoFreeWindow},
        {"past the window", part(VmeSpace::a32, 0x2060000, 0x42000000), kSlaveNoFreeWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offer(c.p), c.result);
        if (c.result == kSlaveProgrammed) {
            EXPECT_EQ(b.port(model::kSlaveBase), 0x40);
            EXPECT_EQ(b.port(model::kSlaveConfig) & model::kSlaveA32, model::kSlaveA32);
            EXPECT_EQ(b.port(model::kSlaveControl) & (model::kSlaveDisabled | model::kSlaveNoSwap),
                      model::kSlaveNoSwap);
            Vendor_Release_Slave(b.ctx, const_cast<SlavePart&>(c.p));
            EXPECT_EQ(b.port(model::kSlaveControl) & model::kSlaveDisabled, model::kSlaveDisabled);
        }
    }
}

TEST_F(Slave, OneWindowForEveryOffer) {
    up(0x1800000, 0x800000);
    SlavePart first = part(VmeSpace::a32, 0x1FF0000, 0x41F90000);
    first.flags |= sf::byte_swap;
    ASSERT_EQ(offer(first), kSlaveProgrammed);
    EXPECT_EQ(b.port(model::kSlaveControl) & model::kSlaveNoSwap, 0) << "swapping";
    SlavePart second = part(VmeSpace::a32, 0x1FE0000, 0x41F80000);
    second.flags |= sf::byte_swap;
    EXPECT_EQ(offer(second), kSlaveProgrammed) << "inside the same window";
    std::uint32_t users = 0;
    EXPECT_EQ(Vendor_Control(b.ctx, VC_SLAVE_ACTIVE, 0, &users), STATUS_SUCCESS);
    EXPECT_EQ(users, 2u);
    SlavePart elsewhere = part(VmeSpace::a32, 0x1FE0000, 0x61F80000);
    elsewhere.flags |= sf::byte_swap;
    EXPECT_EQ(offer(elsewhere), kSlaveRefused);
    EXPECT_TRUE(
        b.said_text("Can only offer slave memory within 40000000h - 41FFFFFFh, this is not compatible with an "
                    "existing request."));
    Vendor_Release_Slave(b.ctx, second);
    EXPECT_TRUE(b.chassis.board->slave_placement()) << "one user left";
    Vendor_Release_Slave(b.ctx, first);
    EXPECT_FALSE(b.chassis.board->slave_placement());
}

TEST_F(Slave, OptionsTheBoardCannotOffer) {
    up(0x1800000, 0x800000);
    struct Case {
        VmeSpace space;
        std::uint32_t flags;
        const char* message;
    };
    const Case cases[] = {
        {VmeSpace::user_am, sf::cycle_acceptance, "The 674 can't support USER_AM slave memory"},
        {VmeSpace::a64, sf::cycle_acceptance, "The 674 can't support A64 slave memory"},
        {VmeSpace::a32, sf::cycle_acceptance | sf::local_io_space, "The 674 can't offer access to local I/O space."},
        {VmeSpace::a32, sf::cycle_acceptance | sf::posted_writes, "The 674 can't offer posted writes."},
        {VmeSpace::a32, sf::cycle_acceptance | sf::read_prefetch, "The 674 can't offer prefetched reads."},
        {VmeSpace::a32, sf::cycle_acceptance | sf::lock_local_bus,
         "The 674 can't offer local bus locks during slave access."},
    };
    for (const Case& c : cases) {
        SlavePart p = part(c.space, 0x1FF0000, 0x41F90000);
        p.flags = c.flags;
        EXPECT_EQ(offer(p), kSlaveRefused) << c.message;
        EXPECT_TRUE(b.said_text(c.message));
    }
    SlavePart off = part(VmeSpace::a32, 0x1FF0000, 0x41F90000);
    off.flags |= sf::disable_all;
    EXPECT_EQ(offer(off), kSlaveNoFreeWindow) << "an offer of nothing programs nothing";
    EXPECT_FALSE(b.chassis.board->slave_placement());
}

// Placement: the base the ports hold, the part's own, or the range's first
// aligned one; with a window active, only its base.
TEST_F(Slave, MatchPlacesTheOfferWhereTheLayoutPutsIt) {
    up(0x1800000, 0x800000);
    out(b.ctx, b.state(), port::kSlaveBase, 0x20);
    SlavePart p = part(VmeSpace::a32, 0x1FF0000, 0);
    const SlavePart* fit = Vendor_Match_Slave(b.ctx, p, 0, 0x100000000ull);
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(fit->vme_low, 0x21F90000u) << "the ports' base";
    SlavePart q = part(VmeSpace::a32, 0x1FF0000, 0);
    fit = Vendor_Match_Slave(b.ctx, q, 0x30000000, 0x10000000);
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(fit->vme_low, 0x31F90000u) << "the range's first 32 MB boundary";
    SlavePart r = part(VmeSpace::a32, 0x1FF0000, 0);
    EXPECT_EQ(Vendor_Match_Slave(b.ctx, r, 0x30000000, 0x1000000), nullptr) << "too small a range";
    ASSERT_EQ(offer(part(VmeSpace::a32, 0x1FF0000, 0x21F90000)), kSlaveProgrammed);
    SlavePart s = part(VmeSpace::a32, 0x1FE0000, 0);
    fit = Vendor_Match_Slave(b.ctx, s, 0x30000000, 0x10000000);
    EXPECT_EQ(fit, nullptr) << "the active window is not in the range";
    fit = Vendor_Match_Slave(b.ctx, s, 0, 0x100000000ull);
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(fit->vme_low, 0x21F80000u);
}

}  // namespace
}  // namespace tarnwick::backends::xvme674::testing

// Accesses through a mapped view of a local image follow every register the
// image's route depends on from the next access on, and a route being
// reprogrammed on another thread is never seen half old, half new.
#include <atomic>
#include <functional>
#include <thread>

#include "sim/universe/tests/fixture.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::sim::universe::testing {
namespace {

using vme::CycleKind;

struct RouteStep {
    const char* what;
    std::function<void()> change;
    uint64_t offset;  // of the read inside the image
    bool answered;    // false: the image decodes nothing, no cycle
    CycleKind kind;
    uint8_t am;
    uint64_t vme;
};

TEST_F(ChassisTest, MappedImageFollowsEachRouteRegisterAtOnce) {
    constexpr uint32_t kLsi = reg::kLsiBase[0];
    auto to = [](uint64_t vme) { return static_cast<uint32_t>(vme - kWindow); };
    const RouteStep steps[] = {
        {"A32 data", [this] { image(0, ctl(2, 2), kWindow, 0x1000, 0xA000); }, 0x10, true, CycleKind::Single, 0x09,
         0xA010},
        {"translation offset", [&] { w(kLsi + reg::kImageTo, to(0xB000)); }, 0x10, true, CycleKind::Single, 0x09,
         0xB010},
        {"space and privilege", [this] { w(kLsi, ctl(1, 2, true)); }, 0x10, true, CycleKind::Single, 0x3D, 0xB010},
        {"user code",
         [this] {
             w(reg::USER_AM, 0x12u << 26);
             w(kLsi, ctl(6, 2));
         },
         0x10, true, CycleKind::Single, 0x12, 0xB010},
        {"user code changed alone", [this] { w(reg::USER_AM, 0x13u << 26); }, 0x10, true, CycleKind::Single, 0x13,
         0xB010},
        {"special cycle address",
         [this] {
             w(kLsi, ctl(2, 2));
             w(reg::SCYC_ADDR, static_cast<uint32_t>(kWindow + 0x20));
             w(reg::SCYC_CTL, 2);
         },
         0x20, true, CycleKind::AddressOnly, 0x09, 0xB020},
        {"special cycle off", [this] { w(reg::SCYC_CTL, 0); }, 0x20, true, CycleKind::Single, 0x09, 0xB020},
        {"disabled", [this] { w(kLsi, ctl(2, 2) & ~reg::kCtlEn); }, 0x10, false, CycleKind::Single, 0, 0},
        {"enabled again", [this] { w(kLsi, ctl(2, 2)); }, 0x10, true, CycleKind::Single, 0x09, 0xB010},
    };
    const auto view = machine().memory().map(kWindow, 0x1000);
    ASSERT_NE(view, nullptr);
    for (const RouteStep& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        bus().clear_log();
        const uint64_t v = view->read(s.offset, 4);
        const auto log = bus().log();
        if (!s.answered) {
            EXPECT_EQ(v, 0xFFFFFFFFu);
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].kind, s.kind);
        EXPECT_EQ(log[0].am, s.am);
        EXPECT_EQ(log[0].address, s.vme);
    }
}

TEST_F(ChassisTest, MasterSwapAppliesFromTheNextAccess) {
    image(0, ctl(2, 2), kWindow, 0x1000, 0xA000);
    a32().poke(0xA000 - 0x8000, 4, 0x11223344);
    const auto view = machine().memory().map(kWindow, 0x1000);
    EXPECT_EQ(view->read(0, 4), 0x44332211u);
    chip().set_master_swap(Swap::Bytes32);
    EXPECT_EQ(view->read(0, 4), 0x11223344u);
    view->write(4, 4, 0xAABBCCDD);
    EXPECT_EQ(a32().peek(0xA004 - 0x8000, 4), 0xAABBCCDDu);
    chip().set_master_swap(Swap::None);
    EXPECT_EQ(view->read(0, 4), 0x44332211u);
}

TEST_F(ChassisTest, RouteChangedOnAnotherThreadIsNeverSeenHalfChanged) {
    // One image flips between A32 and A24 while another thread reads through
    // it.  VME address 1008000h is on a board in A32 and cuts to 8000h in
    // A24; a route mixing one setting's code with the other's address width
    // would read the A32 board at 8000h (or nothing).
    ChassisOptions o;
    o.extra = "[device a32-high]\nkind = vme-memory\nspace = A32\nbase = 0x1000000\nsize = 64K\n\n";
    build("XVME655", o);
    vme::MemoryBoard& high = *chassis.memory("a32-high");
    high.poke(0x8000, 4, 0x11111111);
    a24().poke(0x8000, 4, 0x22222222);
    a32().poke(0, 4, 0x33333333);
    image(0, ctl(2, 2), kWindow, 0x1000, 0x1008000);
    bus().set_log_enabled(false);
    const auto view = machine().memory().map(kWindow, 0x1000);

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        for (unsigned i = 0; !stop.load(); ++i) w(reg::kLsiBase[0], ctl(i % 2 == 0 ? 1 : 2, 2));
    });
    unsigned bad = 0;
    for (int i = 0; i < 3000; ++i) {
        const uint64_t v = view->read(0, 4);
        if (v != 0x11111111u && v != 0x22222222u) ++bad;
    }
    stop = true;
    flipper.join();
    EXPECT_EQ(bad, 0u);
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

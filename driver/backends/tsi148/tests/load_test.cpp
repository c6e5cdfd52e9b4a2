// The real driver load on RADSTONESE1: the core picks the row, brings the
// TSI148 back-end up, connects its line, delivers a VME interrupt through
// it, and shuts it down.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "driver/backends/tsi148/tests/fixture.h"
#include "driver/load/driver.h"
#include "sim/vme/interrupter.h"

namespace tarnwick::backends::tsi148::testing {
namespace {

class DriverLoad : public ::testing::Test {
protected:
    void SetUp() override {
        driver::Parameters p;
        p.CPU_Model = "RADSTONESE1";
        ASSERT_EQ(driver::write_parameters(b.kernel.registry(), driver::kServiceKey, p), platform::STATUS_SUCCESS);
        d.set_source_sink([&](unsigned source, std::uint32_t vector, bool) {
            std::lock_guard g(m);
            seen.emplace_back(source, vector);
            cv.notify_all();
        });
        ASSERT_EQ(b.kernel.io().load_driver("Tarnwick", std::string(driver::kServiceKey), d.entry_routine(), object),
                  platform::STATUS_SUCCESS);
    }
    void TearDown() override {
        d.shutdown();
        if (object) b.kernel.io().unload_driver(*object);
    }

    Board b;
    driver::Driver d{b.kernel, *b.hal};
    platform::DriverObject* object = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<unsigned, std::uint32_t>> seen;
};

TEST_F(DriverLoad, RowLoadsOnItsBackEndAndShutsDown) {
    ASSERT_NE(d.current_model(), nullptr);
    Tsi148State* st = state_of(d.vendor_context());
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(st->owned);
    EXPECT_EQ(st->read(PCFS_ID_DEVI), 0x0148u);
    EXPECT_EQ(st->read(PCFS_ID_VENI), 0x10E3u);
    d.shutdown();
    EXPECT_FALSE(st->owned);
    for (const auto& full : b.claimed().lists) EXPECT_TRUE(full.partials.empty()) << "nothing of ours stays claimed";
}

// A VME interrupt travels from an interrupter on the backplane through the
// chip's INTA pin to the line the driver connected, whose service routine
// acknowledges the level through VIACK and hands over its status/ID.
TEST_F(DriverLoad, VmeInterruptReachesTheConnectedLine) {
    VendorContext& ctx = d.vendor_context();
    ctx.row->ops->Vendor_Enable_Source(ctx, 5, {}, 0);
    sim::vme::Interrupter io(b.bus(), sim::vme::InterrupterOptions{"io board", 5});
    ASSERT_TRUE(io.request(5, 0x5A));
    std::unique_lock g(m);
    // Delivered on the machine's interrupt thread.
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return !seen.empty(); }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (std::pair<unsigned, std::uint32_t>{5, 0x5A}));
    EXPECT_FALSE(b.bus().irq(5)) << "acknowledged";
}

}  // namespace
}  // namespace tarnwick::backends::tsi148::testing

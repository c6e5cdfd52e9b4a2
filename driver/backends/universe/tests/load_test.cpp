// The real driver load on a board of a bridge row: the core picks the row,
// brings the back-end up, connects the lines it describes, and shuts it down.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "driver/backends/universe/tests/fixture.h"
#include "driver/load/driver.h"
#include "driver/transfer/transfer_record.h"
#include "sim/vme/interrupter.h"

namespace tarnwick::backends::universe::testing {
namespace {

TEST(DriverLoad, BridgeRowLoadsRunsAndShutsDown) {
    for (const char* row : {"XVME655", "VMIVME7750", "CDCCHP5"}) {
        SCOPED_TRACE(row);
        Board b(row);
        driver::Parameters p;
        p.CPU_Model = row;
        ASSERT_EQ(driver::write_parameters(b.kernel.registry(), driver::kServiceKey, p), platform::STATUS_SUCCESS);
        driver::Driver d(b.kernel, *b.hal);
        platform::DriverObject* object = nullptr;
        ASSERT_EQ(b.kernel.io().load_driver("Tarnwick", std::string(driver::kServiceKey), d.entry_routine(), object),
                  platform::STATUS_SUCCESS);
        ASSERT_NE(d.current_model(), nullptr);
        UniverseState* st = state_of(d.vendor_context());
        ASSERT_NE(st, nullptr);
        EXPECT_TRUE(st->owned);
        EXPECT_EQ(st->read(PCI_ID_VID), 0x10E3u);

        std::vector<std::byte> data(8, std::byte{0x3C});
        const TransferResult r =
            transfer_range(d.vendor_context(),
                           master_range(grammar::VmeSpace::a24, 0x100, 8, grammar::TransferWidth::d16), data, true);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(b.memory("a24-memory").bytes()[0x107], std::byte{0x3C});

        d.shutdown();
        EXPECT_FALSE(st->owned);
        // Nothing of ours stays claimed.
        for (const auto& full : b.claimed().lists) EXPECT_TRUE(full.partials.empty());
        b.kernel.io().unload_driver(*object);
    }
}

// A VME interrupt travels from an interrupter on the backplane through the
// chip's PCI interrupt pin to the line the driver connected, whose service
// routine finds the level and its status/ID through the back-end.
TEST(DriverLoad, VmeInterruptReachesTheConnectedLine) {
    Board b("XVME655");
    driver::Parameters p;
    p.CPU_Model = "XVME655";
    ASSERT_EQ(driver::write_parameters(b.kernel.registry(), driver::kServiceKey, p), platform::STATUS_SUCCESS);
    driver::Driver d(b.kernel, *b.hal);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<unsigned, std::uint32_t>> seen;
    d.set_source_sink([&](unsigned source, std::uint32_t vector, bool) {
        std::lock_guard g(m);
        seen.emplace_back(source, vector);
        cv.notify_all();
    });
    platform::DriverObject* object = nullptr;
    ASSERT_EQ(b.kernel.io().load_driver("Tarnwick", std::string(driver::kServiceKey), d.entry_routine(), object),
              platform::STATUS_SUCCESS);
    VendorContext& ctx = d.vendor_context();
    ctx.row->ops->Vendor_Enable_Source(ctx, 2, {}, 0);
    {
        sim::vme::Interrupter io(b.bus(), sim::vme::InterrupterOptions{"io board", 5});
        ASSERT_TRUE(io.request(2, 5));
        std::unique_lock g(m);
        // Delivered on the machine's interrupt thread.
        EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return !seen.empty(); }));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), (std::pair<unsigned, std::uint32_t>{2, 5}));
    }
    d.shutdown();
    b.kernel.io().unload_driver(*object);
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing

// The real driver load on a board of a bridge row: the core picks the row,
// brings the back-end up, connects the lines it describes, and shuts it down.

#include "driver/backends/universe/tests/fixture.h"
#include "driver/load/driver.h"
#include "driver/transfer/transfer_record.h"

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
        const TransferResult r = transfer_range(
            d.vendor_context(), master_range(grammar::VmeSpace::a24, 0x100, 8, grammar::TransferWidth::d16), data, true);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(b.memory("a24-memory").bytes()[0x107], std::byte{0x3C});

        d.shutdown();
        EXPECT_FALSE(st->owned);
        // Nothing of ours stays claimed.
        for (const auto& full : b.claimed().lists) EXPECT_TRUE(full.partials.empty());
        b.kernel.io().unload_driver(*object);
    }
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing

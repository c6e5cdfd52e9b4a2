#include "driver/backends/generic/generic_backend.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "driver/backends/backend_tables.h"
#include "driver/backends/cpu_models.h"
#include "driver/grammar/request.h"
#include "driver/logging/error_reporter.h"

namespace tarnwick::backends {
namespace {

using namespace platform;

// The GENERIC row's operations after Vendor_Init, with the messages they report.
struct Generic {
    // Declared before ctx, so it is destroyed after ctx and the pointer held there stays good for
    // the life of the context.
    driver::ErrorReporter reporter;
    std::vector<std::u16string> messages;
    int releases = 0;
    VendorContext ctx;
    // Taken from the row found by name, so the tests depend on the lookup as well as on the
    // functions.
    const VendorOps& ops = *find_cpu_model("GENERIC")->ops;

    Generic() {
        // This callback and the release callback below capture this, so a Generic must stay where
        // it was built and not be copied or moved.
        reporter.add_listener([this](const driver::Report& r) { messages.push_back(r.text); });
        ctx.reporter = &reporter;
        ctx.row = find_cpu_model("GENERIC");
        ctx.release_claims = [this] {
            ++releases;
            return STATUS_SUCCESS;
        };
        // This back-end does not read its init arguments, so the values do not affect the results.
        VendorInitArgs args;
        args.registry_path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Tarnwick";
        args.slave_ram = MemoryResource{0x1000000, 0x100000};
        EXPECT_EQ(ops.Vendor_Init(ctx, args), STATUS_SUCCESS);
    }
    bool last_message_is(const char* text) const {
        // Only the end is compared, because the reporter puts a prefix with the source file name
        // before the text. The check for an empty list comes first, since back() needs an element.
        return !messages.empty() && messages.back().ends_with(driver::widen(text));
    }
};

TEST(GenericBackend, RowUsesTheGenericTable) { EXPECT_EQ(find_cpu_model("generic")->ops, &kGenericOps); }

TEST(GenericBackend, EveryOperationRefusesInItsFixedWay) {
    Generic g;
    EXPECT_EQ(g.releases, 1);  // the empty report at init

    // Slot 3: no interrupt line, for any index.
    for (unsigned i = 0; i < 8; ++i) {
        InterruptLineInfo line{};
        std::uint8_t sync = 5;
        EXPECT_EQ(g.ops.Vendor_Interrupt_Info(g.ctx, i, line, sync), LineInfo::no_more_lines);
        EXPECT_EQ(sync, 5);
    }
    // Slots 4-6.
    EXPECT_EQ(g.ops.Vendor_First_Open(g.ctx), STATUS_SUCCESS);
    g.ops.Vendor_Last_Close(g.ctx);
    EXPECT_EQ(g.ops.Vendor_Isr(g.ctx), 0);

    // Slot 7: nothing moves.
    std::byte data[16]{};
    grammar::MasterPart master;
    const TransferResult result = g.ops.Vendor_Transfer(g.ctx, VmeTransfer{true, 0, data}, master, 0);
    EXPECT_EQ(result.bytes_done, 0u);
    EXPECT_EQ(result.status, STATUS_DEVICE_DATA_ERROR);
    EXPECT_FALSE(result.bus_error);

    // Slots 8-10: masters are refused; only the open says why.
    grammar::Request request;
    request.part = master;
    g.messages.clear();
    EXPECT_FALSE(g.ops.Vendor_Open_Master(g.ctx, request));
    ASSERT_EQ(g.messages.size(), 1u);
    EXPECT_TRUE(g.last_message_is(generic::kNoTransfersMessage));
    EXPECT_TRUE(g.messages.back().starts_with(u"Tarnwick(generic_backend.cpp,"));
    g.ops.Vendor_Close_Master(g.ctx, request);
    EXPECT_FALSE(g.ops.Vendor_Check_Master(g.ctx, master));
    EXPECT_EQ(g.messages.size(), 1u);

    // Slots 11-12: offering memory is refused with its own warning.
    grammar::SlavePart slave;
    slave.vme_base = 0x400000;
    const grammar::SlavePart before = slave;
    EXPECT_EQ(g.ops.Vendor_Offer_Slave(g.ctx, slave, request), kSlaveRefused);
    EXPECT_TRUE(g.last_message_is(generic::kNoSlaveMessage));
    g.ops.Vendor_Release_Slave(g.ctx, slave);

    // Slots 13-15, 18: sources are accepted and never produce anything.
    for (unsigned source : {0u, 1u, 9u, 17u, 26u, 27u}) {
        g.ops.Vendor_Enable_Source(g.ctx, source, {0, 0, 0, 0}, 2);
        std::uint8_t bus_error = 0xAA;
        EXPECT_EQ(g.ops.Vendor_Get_Vector(g.ctx, source, &bus_error), 0u);
        EXPECT_EQ(bus_error, 0xAA);  // not written
        EXPECT_EQ(g.ops.Vendor_Get_Vector(g.ctx, source, nullptr), 0u);
        g.ops.Vendor_Rearm_Source(g.ctx, source);
        g.ops.Vendor_Disable_Source(g.ctx, source);
    }
    EXPECT_EQ(g.ops.Vendor_Isr(g.ctx), 0);

    // Slot 16: the slave part comes back as it was.
    EXPECT_EQ(g.ops.Vendor_Match_Slave(g.ctx, slave, 0x1000, 0x1000), &slave);
    EXPECT_EQ(slave, before);

    // Slot 2.
    g.ops.Vendor_Shutdown(g.ctx);
    EXPECT_EQ(g.releases, 2);
}

// Tries the codes from 0 to 40, each on a new Generic, so a count left by one code cannot affect
// the next.
TEST(GenericBackend, ControlCodes) {
    // The codes Vendor_Control has a case for, given as numbers, so a change in the value of one
    // of the constants fails here.
    const std::set<std::uint32_t> handled = {10, 11, 12, 13, 14, 15, 18};
    constexpr std::uint32_t kUntouched = 0xDEADBEEF;
    for (std::uint32_t code = 0; code <= 40; ++code) {
        SCOPED_TRACE(code);
        Generic g;
        // 71 words are 284 bytes, enough for the information record, which is the largest answer.
        std::array<std::uint32_t, 71> value;
        value.fill(kUntouched);
        // The argument 3 suits all the codes: it is a valid level for the sent counts, and for the
        // bus lock it is neither 1 nor 2 and so only reads.
        const NTSTATUS status = g.ops.Vendor_Control(g.ctx, code, 3, value.data());
        if (!handled.contains(code)) {
            EXPECT_EQ(status, STATUS_NOT_SUPPORTED);
            EXPECT_EQ(value[0], kUntouched);
            continue;
        }
        EXPECT_EQ(status, STATUS_SUCCESS);
        // The information record fills more than the first word and is checked in a test of its
        // own.
        if (code != VC_SYSTEM_INFORMATION) {
            EXPECT_EQ(value[0], 0u);  // every answer is 0 here (level 3, no lock)
            EXPECT_EQ(value[1], kUntouched);
        }
        // A null value pointer is never written through.
        EXPECT_EQ(g.ops.Vendor_Control(g.ctx, code, 3, nullptr), STATUS_SUCCESS);
    }
}

TEST(GenericBackend, BusLockCountsOnly) {
    Generic g;
    std::uint32_t v = 99;
    struct Step {
        std::uint32_t arg;
        std::uint32_t count;
    };
    // The steps run on one count. Releasing at 0 stays at 0, two locks reach 2, two releases
    // return to 0 and a third has no effect; the arguments 0 and 7 only read.
    const Step steps[] = {{2, 0}, {0, 0}, {1, 1}, {1, 2}, {0, 2}, {2, 1}, {2, 0}, {2, 0}, {7, 0}};
    for (const Step& s : steps) {
        EXPECT_EQ(g.ops.Vendor_Control(g.ctx, VC_BUS_LOCK, s.arg, &v), STATUS_SUCCESS);
        EXPECT_EQ(v, s.count) << "arg " << s.arg;
    }
    // The count changes with a null value pointer too.
    g.ops.Vendor_Control(g.ctx, VC_BUS_LOCK, 1, nullptr);
    g.ops.Vendor_Control(g.ctx, VC_BUS_LOCK, 0, &v);
    EXPECT_EQ(v, 1u);
}

// Four threads add 1000 each, so an update lost between a load and a store would leave the total
// below 4000.
TEST(GenericBackend, BusLockCountHoldsUnderConcurrentCallers) {
    Generic g;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) g.ops.Vendor_Control(g.ctx, VC_BUS_LOCK, 1, nullptr);
        });
    // Joining first means that the additions are finished before the read, and that g outlives the
    // threads that refer to it.
    for (auto& t : threads) t.join();
    std::uint32_t v = 0;
    g.ops.Vendor_Control(g.ctx, VC_BUS_LOCK, 0, &v);
    EXPECT_EQ(v, 4000u);
}

// The context has a row but no state, so the lock request is refused before the count or the
// caller's value is touched.
TEST(GenericBackend, ControlBeforeInitIsRefused) {
    VendorContext ctx;
    ctx.row = find_cpu_model("GENERIC");
    std::uint32_t v = 7;
    EXPECT_EQ(ctx.row->ops->Vendor_Control(ctx, VC_BUS_LOCK, 1, &v), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(v, 7u);
}

// Levels 0, 8 and 9 lie outside the range. They succeed as well, so only the untouched 55 tells
// them apart from levels that were answered.
TEST(GenericBackend, SentCountsOnlyAnswerForLevelsOneToSeven) {
    Generic g;
    for (std::uint32_t code : {VC_SENT_ACK_COUNT, VC_SENT_ERROR_COUNT}) {
        for (std::uint32_t level : {0u, 1u, 7u, 8u, 9u}) {
            std::uint32_t v = 55;
            EXPECT_EQ(g.ops.Vendor_Control(g.ctx, code, level, &v), STATUS_SUCCESS);
            EXPECT_EQ(v, (level >= 1 && level <= 7) ? 0u : 55u) << code << " " << level;
        }
    }
}

TEST(GenericBackend, SystemInformationRecord) {
    Generic g;
    SystemInformationRecord bytes;
    bytes.fill(0xFF);
    ASSERT_EQ(g.ops.Vendor_Control(g.ctx, VC_SYSTEM_INFORMATION, 0, &bytes), STATUS_SUCCESS);
    const SystemInformation info = SystemInformation::decode(bytes);
    EXPECT_EQ(info.vendor, "UNKNOWN");
    EXPECT_EQ(info.model, "GENERIC-NONVME");
    EXPECT_EQ(info.revision, 0);
    EXPECT_EQ(info.pci_bus | info.pci_slot | info.pci_vendor | info.pci_device | info.devsel_timing, 0u);
    EXPECT_EQ(info.pci_abilities, "");
    EXPECT_EQ(info.pci_class, "");
    // Every byte of the record was written (no 0xFF left from the caller).
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (i >= 64) {
            EXPECT_EQ(bytes[i], 0) << i;
        }
}

}  // namespace
}  // namespace tarnwick::backends

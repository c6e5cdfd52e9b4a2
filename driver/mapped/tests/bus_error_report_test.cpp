// The mapped bus error report in a loaded driver: the report routine the
// dispatch gives the back-ends, the registry of open mapped files, the
// window messages handed to the assistant's service and the log line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/backends/vendor_ops.h"
#include "driver/dispatch/dispatch.h"
#include "driver/mapped/bus_error_report.h"
#include "driver/mapped/mapped_records.h"
#include "driver/transfer/tests/test_system.h"
#include "platform/irql.h"

namespace tarnwick::mapped {
namespace {

using namespace platform;
using transfer::testing::TestSystem;
using transfer::testing::User;

const User kService{0, 0, 40, 41};

std::uint32_t word(const std::vector<std::byte>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// A mapped file's record with its range and e(...) option.
grammar::Request mapped_record(std::uint64_t start, std::uint64_t end, std::uint8_t handling, std::uint32_t message,
                               std::uint32_t thread) {
    grammar::Request r;
    r.kind = grammar::RequestKind::mapped;
    grammar::MasterPart m;
    m.start = start;
    m.end = end;
    m.length = end - start + 1;
    m.error_handling = handling;
    m.window_message = message;
    m.message_thread = thread;
    r.part = m;
    return r;
}

TEST(MappedBusErrorSelection, WhichRecordsGetAMessage) {
    constexpr auto M = grammar::kErrorWindowMessage;
    constexpr auto S = grammar::kErrorLogStop;
    struct Case {
        std::uint64_t start, end;
        std::uint8_t handling;
        std::uint64_t address;
        bool selected;
    } cases[] = {
        {0xA000, 0xA0FF, M, 0xA000, true},               // first byte
        {0xA000, 0xA0FF, M, 0xA0FF, true},               // last byte
        {0xA000, 0xA0FF, M, 0xA100, false},              // just past the end
        {0xA000, 0xA0FF, M, 0x9FFF, false},              // just before
        {0xA000, 0xA0FF, M, 0x1'0000'A010, true},        // the low 32 bits decide
        {0xA000, 0xA0FF, M, 0xFFFFFFFF, true},           // unknown: every M record
        {0xA000, 0xA0FF, M, 0x5'FFFFFFFF, true},         // unknown in the low word
        {0xA000, 0xA0FF, S, 0xA010, false},              // logs only
        {0xA000, 0xA0FF, 0, 0xFFFFFFFF, false},          // no error handling
        {0x1'0000'0000, 0x1'0000'00FF, M, 0x10, false},  // range above 4 GB: known addresses never
        {0x1'0000'0000, 0x1'0000'00FF, M, 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << " " << c.address);
        MappedRecord r;
        r.start = c.start;
        r.end = c.end;
        r.error_handling = c.handling;
        EXPECT_EQ(selects(r, c.address), c.selected);
    }
}

TEST(MappedRecordsRegistry, AddReplacesAndRemoveForgets) {
    MappedRecords records;
    grammar::Request a = mapped_record(0x1000, 0x1FFF, grammar::kErrorWindowMessage, 7, 70);
    grammar::Request device;  // no master part
    EXPECT_FALSE(records.add(device));
    EXPECT_TRUE(records.add(a));
    a.master()->window_message = 8;  // registering again takes the new copy
    EXPECT_TRUE(records.add(a));
    EXPECT_EQ(records.size(), 1u);
    Selection s = records.select(0x1800);
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0], (WindowMessage{70, 8, 0, 0x1800}));
    records.remove(a);
    records.remove(a);
    EXPECT_EQ(records.size(), 0u);
    EXPECT_TRUE(records.select(0x1800).messages.empty());
}

// A loaded driver whose service keeps requests waiting on the main device.
class MappedReport : public ::testing::Test {
protected:
    MappedReport() { EXPECT_EQ(sys.open_main("", device, kService), STATUS_SUCCESS); }
    ~MappedReport() override {
        for (auto& r : records) sys.dispatch.mapped_records().remove(*r);
        if (device) sys.close(device);
    }
    // A service request waiting for the driver.
    std::shared_ptr<Irp> wait() {
        auto w =
            sys.device_control(device, dispatch::kIoctlServiceRequest, {}, dispatch::kServiceRequestSize, kService);
        EXPECT_EQ(w.returned, STATUS_PENDING);
        return w.irp;
    }
    grammar::Request& add(std::uint64_t start, std::uint64_t end, std::uint8_t handling, std::uint32_t message,
                          std::uint32_t thread) {
        records.push_back(std::make_unique<grammar::Request>(mapped_record(start, end, handling, message, thread)));
        EXPECT_TRUE(sys.dispatch.mapped_records().add(*records.back()));
        return *records.back();
    }
    // What the back-ends call.
    void report(std::uint64_t address) {
        ASSERT_TRUE(sys.driver.vendor_context().mapped_bus_error);
        sys.driver.vendor_context().mapped_bus_error(address);
    }
    std::size_t run_dpcs() { return sys.kernel.dpcs().drain(); }

    TestSystem sys;
    std::shared_ptr<FileObject> device;
    std::vector<std::unique_ptr<grammar::Request>> records;
};

TEST_F(MappedReport, WindowMessageHandedToTheService) {
    add(0xA000, 0xA0FF, grammar::kErrorWindowMessage, 32752, 4711);
    auto irp = wait();
    report(0x2'0000'A010);
    EXPECT_FALSE(irp->completed());  // nothing happens before the DPC
    EXPECT_EQ(run_dpcs(), 1u);
    ASSERT_TRUE(irp->completed());
    EXPECT_EQ(irp->io_status.status, STATUS_SUCCESS);
    EXPECT_EQ(irp->io_status.information, dispatch::kServiceRequestSize);
    const auto& b = irp->storage;
    EXPECT_EQ(word(b, 8), 5u);        // post thread message
    EXPECT_EQ(word(b, 12), 4711u);    // the record's message thread
    EXPECT_EQ(word(b, 16), 32752u);   // its e(M...) number
    EXPECT_EQ(word(b, 20), 2u);       // upper 32 bits of the address
    EXPECT_EQ(word(b, 24), 0xA010u);  // lower 32 bits
    EXPECT_EQ(word(b, 28), 0u);
    // No e(S) record: no log line.
    for (const auto& s : sys.said) EXPECT_EQ(s.find("Mapped Bus error"), std::string::npos) << s;
}

TEST_F(MappedReport, LogLineWhenAnyRecordLogs) {
    // The logging record's range does not matter, nor does a message.
    add(0x500000, 0x5000FF, grammar::kErrorLogStop, 0, 1);
    report(0xA010);
    run_dpcs();
    EXPECT_TRUE(sys.said_text("VME Memory Mapped Bus error near VME A010h"));
    sys.said.clear();
    report(backends::kBusErrorAddressUnknown);
    run_dpcs();
    EXPECT_TRUE(sys.said_text("VME Memory Mapped Bus error near VME FFFFFFFFh"));
}

TEST_F(MappedReport, OnlySelectedRecordsGetMessages) {
    add(0xA000, 0xA0FF, grammar::kErrorWindowMessage, 1, 11);
    add(0xB000, 0xB0FF, grammar::kErrorWindowMessage, 2, 22);
    grammar::Request& gone = add(0xA000, 0xA0FF, grammar::kErrorWindowMessage, 3, 33);
    sys.dispatch.mapped_records().remove(gone);
    std::vector<std::shared_ptr<Irp>> waiting{wait(), wait(), wait()};
    // Outside every range: nothing handed out, no log line.
    report(0xC000);
    run_dpcs();
    for (const auto& irp : waiting) EXPECT_FALSE(irp->completed());
    EXPECT_EQ(sys.dispatch.service().queued(), 3u);
    // Inside one range: that record's message only.
    report(0xB0FF);
    run_dpcs();
    ASSERT_TRUE(waiting[0]->completed());
    EXPECT_EQ(word(waiting[0]->storage, 16), 2u);
    EXPECT_FALSE(waiting[1]->completed());
    // Unknown: both registered records, in registration order.
    report(backends::kBusErrorAddressUnknown);
    run_dpcs();
    ASSERT_TRUE(waiting[1]->completed());
    ASSERT_TRUE(waiting[2]->completed());
    EXPECT_EQ(word(waiting[1]->storage, 16), 1u);
    EXPECT_EQ(word(waiting[2]->storage, 16), 2u);
    EXPECT_EQ(word(waiting[2]->storage, 24), 0xFFFFFFFFu);
    for (const auto& s : sys.said) EXPECT_EQ(s.find("Mapped Bus error"), std::string::npos) << s;
}

TEST_F(MappedReport, ReportsBeforeTheDpcRunsAreAllHandled) {
    add(0xA000, 0xA0FF, grammar::kErrorWindowMessage, 1, 11);
    add(0xB000, 0xB0FF, grammar::kErrorWindowMessage, 2, 22);
    std::vector<std::shared_ptr<Irp>> waiting;
    for (int i = 0; i < 4; ++i) waiting.push_back(wait());
    // Two addresses, one of them twice, from the interrupt level: one DPC
    // run, one message per distinct address.
    {
        IrqlGuard high(HIGH_LEVEL);
        report(0xA004);
        report(0xB008);
        report(0xA004);
    }
    EXPECT_EQ(run_dpcs(), 1u);
    EXPECT_EQ(sys.dispatch.service().queued(), 2u);
    EXPECT_EQ(word(waiting[0]->storage, 24), 0xA004u);
    EXPECT_EQ(word(waiting[1]->storage, 24), 0xB008u);
    // More distinct addresses than can be noted: one report with the address
    // unknown, so both records still hear of it.
    for (std::uint64_t a = 0; a <= BusErrorReport::kPendingLimit; ++a) report(0xC000 + 4 * a);
    run_dpcs();
    EXPECT_EQ(sys.dispatch.service().queued(), 0u);
    EXPECT_EQ(word(waiting[2]->storage, 16), 1u);
    EXPECT_EQ(word(waiting[2]->storage, 24), 0xFFFFFFFFu);
    EXPECT_EQ(word(waiting[3]->storage, 16), 2u);
}

TEST_F(MappedReport, NoServiceListeningDropsTheMessage) {
    // The service has not asked for requests yet: the DPC must not wait.
    add(0xA000, 0xA0FF, grammar::kErrorWindowMessage | grammar::kErrorLogStop, 1, 11);
    report(0xA000);
    run_dpcs();
    EXPECT_TRUE(sys.said_text("VME Memory Mapped Bus error near VME A000h"));
    // A request made afterwards is not given the old report.
    auto irp = wait();
    run_dpcs();
    EXPECT_FALSE(irp->completed());
}

}  // namespace
}  // namespace tarnwick::mapped

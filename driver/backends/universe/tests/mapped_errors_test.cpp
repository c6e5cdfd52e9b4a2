// Bus errors the bridge finds reach the core's mapped bus error report: the
// real driver load with its dispatch on a board's chassis, mapped files
// opened through the main device, the assistant's service waiting for
// requests, and PCI errors that the once-a-second status poll finds.

#include <string>
#include <vector>

#include "driver/backends/tests/mapped_errors.h"
#include "driver/backends/universe/tests/fixture.h"
#include "platform/hal/io_access.h"
#include "sim/pci_header.h"

namespace tarnwick::backends::universe::testing {
namespace {

using namespace platform;
using backends::testing::word;

class MappedErrors : public backends::testing::MappedErrorsOn<Board> {
protected:
    MappedErrors() : MappedErrorsOn("XVME655", "XVME655") {}
};

TEST_F(MappedErrors, ParityErrorFoundByThePollReachesWindowMessagesAndTheLog) {
    grammar::Request* messaged = open_mapped("\\V\\sEa(a000#100)t(4)e(M32752)");
    grammar::Request* logging = open_mapped("\\V\\sSa(1000#100)t(2)e(S)");
    grammar::Request* quiet = open_mapped("\\V\\sSa(2000#100)t(2)");
    ASSERT_NE(messaged, nullptr);
    ASSERT_NE(logging, nullptr);
    ASSERT_NE(quiet, nullptr);
    const auto waiting = wait_for_service_requests(6);

    // The chip latches a parity error; the poll finds it within a second.
    b.chip().set_status(sim::pci::kStatusDetectedParity);
    one_second();
    EXPECT_TRUE(said_text("PCI / Universe D_PE bus parity error."));
    // Only the one record asked for a message; the e(S) record logs.
    const auto messages = window_messages(waiting);
    ASSERT_EQ(messages.size(), 1u);
    const auto& bytes = messages[0];
    EXPECT_EQ(word(bytes, 12), 4711u);        // the opener's thread
    EXPECT_EQ(word(bytes, 16), 32752u);       // e(M32752)
    EXPECT_EQ(word(bytes, 20), 0u);           // upper 32 bits of the address
    EXPECT_EQ(word(bytes, 24), 0xFFFFFFFFu);  // lower 32 bits: not known
    EXPECT_EQ(word(bytes, 28), 0u);
    EXPECT_TRUE(said_text("VME Memory Mapped Bus error near VME FFFFFFFFh"));

    // Nothing new latched: the next polls report nothing.
    said.clear();
    one_second();
    one_second();
    EXPECT_EQ(window_messages(waiting).size(), 1u);
    EXPECT_FALSE(said_text("VME Memory Mapped Bus error near VME FFFFFFFFh"));
}

TEST_F(MappedErrors, BusErrorThroughAWindowsViewIsReported) {
    // A32 address 0 has no memory: a read through the window's kernel view
    // ends in a VME bus error, which the chip answers with a target abort.
    grammar::Request* window = open_mapped("\\V\\sEa(0#100)t(4)e(M5)");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->master()->window.system_view, nullptr);
    const auto waiting = wait_for_service_requests(4);
    (void)hal::read_register_ulong(window->master()->window.system_view->at(0x40));
    one_second();
    EXPECT_TRUE(said_text("Univ sent PCI target abort."));
    const auto messages = window_messages(waiting);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(word(messages[0], 12), 4711u);
    EXPECT_EQ(word(messages[0], 16), 5u);
    EXPECT_EQ(word(messages[0], 24), 0xFFFFFFFFu);
}

TEST_F(MappedErrors, KnownAddressReachesOnlyTheRecordsHoldingIt) {
    ASSERT_NE(open_mapped("\\V\\sEa(a000#100)t(4)e(M1)"), nullptr);
    ASSERT_NE(open_mapped("\\V\\sEa(b000#100)t(4)e(M2)"), nullptr);
    auto request = wait_for_service_request();
    VendorContext& ctx = driver.vendor_context();
    ASSERT_TRUE(ctx.mapped_bus_error);
    // Outside both ranges: nothing handed out.
    ctx.mapped_bus_error(0x20000);
    b.kernel.dpcs().drain();
    EXPECT_FALSE(request->completed());
    // Inside the second one.
    ctx.mapped_bus_error(0xB0FC);
    b.kernel.dpcs().drain();
    ASSERT_TRUE(request->completed());
    EXPECT_EQ(word(request->storage, 16), 2u);
    EXPECT_EQ(word(request->storage, 20), 0u);
    EXPECT_EQ(word(request->storage, 24), 0xB0FCu);
    EXPECT_EQ(dispatch.service().queued(), 0u);
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing

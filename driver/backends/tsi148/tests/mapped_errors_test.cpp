// Errors the TSI148 logs reaching the core's mapped bus error report through
// the real driver load and dispatch: a bus error through a mapped file's
// view found by the once-a-second poll goes, with its address, to the one
// record holding it; a latched PCI status is logged.

#include "driver/backends/tests/mapped_errors.h"
#include "driver/backends/tsi148/tests/fixture.h"
#include "platform/hal/io_access.h"
#include "sim/pci_header.h"

namespace tarnwick::backends::tsi148::testing {
namespace {

using namespace platform;
using backends::testing::word;

// The log's record of a D32 read at 40h (the format's space after "No ").
constexpr const char* kLogged =
    "VME Master Error at 40h, AM 9h XAM 0h Iack: 0 DS0,1_ 1,1 write_ 0 Lword_ 1 Berr_ 1 2eST,OT 0,0. Error Log "
    "Overflow: No  ";

class MappedErrors : public backends::testing::MappedErrorsOn<Board> {
protected:
    MappedErrors() : MappedErrorsOn("RADSTONESE1") {}
};

TEST_F(MappedErrors, BusErrorThroughAViewReachesTheRecordHoldingItsAddress) {
    // A32 address 0 has no memory behind it.
    grammar::Request* window = open_mapped("\\V\\sEa(0#100)t(4)i(D)e(M5)");
    grammar::Request* elsewhere = open_mapped("\\V\\sEa(a000#100)t(4)i(D)e(M6)");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(elsewhere, nullptr);
    const auto waiting = wait_for_service_requests(4);
    (void)hal::read_register_ulong(window->master()->window.system_view->at(0x40));
    one_second();
    EXPECT_TRUE(said_text(kLogged)) << ::testing::PrintToString(said);
    const auto messages = window_messages(waiting);
    ASSERT_EQ(messages.size(), 1u) << "only the record holding the address";
    EXPECT_EQ(word(messages[0], 12), 4711u);
    EXPECT_EQ(word(messages[0], 16), 5u);
    EXPECT_EQ(word(messages[0], 20), 0u);
    EXPECT_EQ(word(messages[0], 24), 0x40u);
    // Logged once: the next polls find nothing.
    said.clear();
    one_second();
    EXPECT_EQ(window_messages(waiting).size(), 1u);
    EXPECT_FALSE(said_text(kLogged));
}

TEST_F(MappedErrors, LatchedPciStatusIsLoggedByThePoll) {
    ASSERT_NE(open_mapped("\\V\\sEa(a000#100)t(4)i(D)"), nullptr);
    // The chip received a master abort on PCI: the poll reports and clears it.
    b.chip().set_status(sim::pci::kStatusReceivedMasterAbort);
    one_second();
    EXPECT_TRUE(said_text("TSI148 Received Master Abort."));
    said.clear();
    one_second();
    EXPECT_FALSE(said_text("TSI148 Received Master Abort."));
}

}  // namespace
}  // namespace tarnwick::backends::tsi148::testing

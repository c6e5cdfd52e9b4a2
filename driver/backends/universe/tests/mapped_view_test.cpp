// Kernel views of mapped windows on this chip: the segment each kind of
// window takes, a close giving its segment back, and a failed open giving
// back what it took.  What the views reach from the far side, and banks,
// are the shared bodies (driver/backends/tests/mapped_cases.cpp).

#include <cstring>
#include <vector>

#include "driver/backends/universe/tests/named_opens.h"
#include "platform/hal/io_access.h"

namespace tarnwick::backends::universe::testing {
namespace {

class MappedView : public NamedOpens {
protected:
    // Closes the window and opens it again at another bank, as the bank
    // switch does.
    bool switch_bank(grammar::Request& r, std::uint32_t bank) {
        Vendor_Close_Master(b.ctx, r);
        r.master()->current_bank = bank;
        return Vendor_Open_Master(b.ctx, r);
    }
    static const hal::IoSpace& view(const grammar::Request& r) { return *r.master()->window.system_view; }
};

// What the view reaches and the cycles it runs are in the shared body
// (driver/backends/tests/mapped_cases.cpp); here the segment each kind of
// window takes, and where its view sits.
TEST_F(MappedView, EveryWindowKindTakesItsSegment) {
    struct Case {
        const char* name;
        int segment;
    };
    const Case cases[] = {
        {"\\V\\sEa(a000#100)t(4)", 3},   // general image
        {"\\V\\sSa(1000#100)t(2)", 11},  // special image, A24
        {"\\V\\sIa(10#10)t(2)", 7},      // special image, A16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grammar::Request* r = open_name(c.name);
        ASSERT_NE(r, nullptr) << (b.said.empty() ? "nothing said" : b.said.back());
        const grammar::MasterPart& m = *r->master();
        ASSERT_NE(m.window.system_view, nullptr);
        EXPECT_EQ(master_segment(b.ctx, *r), c.segment);
        EXPECT_EQ(m.window.physical, master_physical_address(b.ctx, *r));
        EXPECT_EQ(view(*r).physical(), m.window.physical);
        EXPECT_EQ(m.window.bus_number, b.state().pci_bus);
    }
}

TEST_F(MappedView, RefusedBankGivesTheSegmentBack) {
    grammar::Request* r = open_name("\\V\\sEa(10000#40000)m(10000)t(4)");
    ASSERT_NE(r, nullptr) << (b.said.empty() ? "nothing said" : b.said.back());
    ASSERT_TRUE(switch_bank(*r, 3));
    EXPECT_NE(master_segment(b.ctx, *r), -1);
    EXPECT_FALSE(switch_bank(*r, 4));
    EXPECT_EQ(master_segment(b.ctx, *r), -1);
    EXPECT_EQ(b.state().mapped_requests, 0u);
}

TEST_F(MappedView, CloseTakesTheViewAndGivesTheSegmentBack) {
    grammar::Request* a = open_name("\\V\\sEa(a000#100)t(4)");
    grammar::Request* c = open_name("\\V\\sEa(a080#80)t(4)");  // shares a's segment
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    const int seg = master_segment(b.ctx, *a);
    ASSERT_EQ(master_segment(b.ctx, *c), seg);
    EXPECT_NE(a->master()->window.system_view, c->master()->window.system_view);
    EXPECT_EQ(view(*c).physical(), view(*a).physical() + 0x80);
    UniverseState& st = b.state();
    EXPECT_EQ(st.mapped_requests, 2u);

    Vendor_Close_Master(b.ctx, *a);
    EXPECT_EQ(a->master()->window, grammar::MappedWindow{});
    EXPECT_EQ(master_segment(b.ctx, *a), -1);
    // The other user keeps its window and its view.
    ASSERT_NE(c->master()->window.system_view, nullptr);
    hal::write_register_ulong(view(*c).at(0), 0x600DF00Du);
    std::uint32_t stored = 0;
    std::memcpy(&stored, b.memory("a32-memory").bytes().data() + (0xA080 - 0x8000), 4);
    EXPECT_EQ(stored, 0x600DF00Du);
    Vendor_Close_Master(b.ctx, *c);
    EXPECT_TRUE(st.segments[static_cast<unsigned>(seg)].users.empty());
    EXPECT_EQ(st.mapped_requests, 0u);
    EXPECT_TRUE(st.masters.empty());
}

TEST_F(MappedView, FailedViewGivesBackWhatTheOpenTook) {
    UniverseState& st = b.state();
    // A window of no bytes (the parser never makes one) cannot be viewed.
    grammar::Request r;
    r.kind = grammar::RequestKind::mapped;
    grammar::MasterPart m;
    m.space = grammar::VmeSpace::user_am;
    m.user_am = 0x12;
    m.start = 0x100000;
    m.length = 0;
    m.end = 0x100000;
    m.width = grammar::TransferWidth::d32;
    m.byte_swap = false;
    r.part = m;
    EXPECT_FALSE(Vendor_Open_Master(b.ctx, r));
    EXPECT_TRUE(b.said_text("into kernel space"));
    EXPECT_EQ(r.master()->window, grammar::MappedWindow{});
    EXPECT_EQ(st.mapped_requests, 0u);
    EXPECT_EQ(st.user2_users, 0u);
    EXPECT_EQ(st.swap[0].users, 0u);
    EXPECT_TRUE(st.masters.empty());
    for (const Segment& s : st.segments) EXPECT_TRUE(s.users.empty());
    // The user AM code it took is free again: another code is granted, and
    // its window reaches the user-AM memory board.
    grammar::Request* other = open_name("\\V\\sU(13)a(100000#100)t(4)");
    ASSERT_NE(other, nullptr) << (b.said.empty() ? "nothing said" : b.said.back());
    EXPECT_EQ(st.user2_users, 1u);
    hal::write_register_ulong(view(*other).at(0x10), 0x0BADCAFEu);
    std::uint32_t stored = 0;
    std::memcpy(&stored, b.memory("user-memory").bytes().data() + 0x10, 4);
    EXPECT_EQ(stored, 0x0BADCAFEu);
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing

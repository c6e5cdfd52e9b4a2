// Kernel views of mapped windows: a mapped name parsed by the grammar and
// opened by the back-end gets a view of its current bank, checked from the
// other side of the bus (the memory boards and a remote master); bank
// changes move the window, close takes the view away, and a failed open
// gives back what it took.

#include <array>
#include <cstring>
#include <vector>

#include "driver/backends/universe/tests/named_opens.h"
#include "platform/hal/io_access.h"
#include "sim/vme/address_modifier.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::universe::testing {
namespace {

namespace am = sim::vme::am;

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
    static std::vector<std::uint8_t> read_view(const grammar::Request& r, std::uint64_t offset, std::size_t n) {
        std::vector<std::uint8_t> out(n);
        hal::read_register_buffer_uchar(view(r).at(offset), out);
        return out;
    }
};

TEST_F(MappedView, ViewReachesTheWindowInEverySegmentKind) {
    struct Case {
        const char* name;
        const char* memory;
        std::uint64_t board_base;  // VME address of the memory board's first byte
        std::uint8_t am;
        int segment;
    };
    const Case cases[] = {
        {"\\V\\sEa(a000#100)t(4)", "a32-memory", 0x8000, am::kA32NonPrivData, 3},  // general image
        {"\\V\\sSa(1000#100)t(2)", "a24-memory", 0, am::kA24NonPrivData, 11},      // special image, A24
        {"\\V\\sIa(10#10)t(2)", "a16-memory", 0, am::kA16NonPriv, 7},              // special image, A16
    };
    sim::vme::RemoteMaster remote(b.bus());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grammar::Request* r = open_name(c.name);
        ASSERT_NE(r, nullptr) << (b.said.empty() ? "nothing said" : b.said.back());
        const grammar::MasterPart& m = *r->master();
        ASSERT_NE(m.window.system_view, nullptr);
        EXPECT_TRUE(m.window.map_needed);
        EXPECT_EQ(master_segment(b.ctx, *r), c.segment);
        EXPECT_EQ(m.window.physical, master_physical_address(b.ctx, *r));
        EXPECT_EQ(view(*r).physical(), m.window.physical);
        EXPECT_EQ(view(*r).length(), m.bank_size);
        EXPECT_EQ(m.window.interface_type, static_cast<std::int32_t>(hal::InterfaceType::pci));
        EXPECT_EQ(m.window.bus_number, b.state().pci_bus);
        EXPECT_EQ(m.window.address_space, 0u);

        // Our writes through the view land in the board at the window's start.
        const std::array<std::uint16_t, 2> words{0x1234, 0xABCD};
        hal::write_register_buffer_ushort(view(*r).at(0), words);
        auto bytes = b.memory(c.memory).bytes();
        const std::size_t at = m.start - c.board_base;
        const std::uint8_t want[4] = {0x34, 0x12, 0xCD, 0xAB};
        EXPECT_EQ(std::memcmp(bytes.data() + at, want, 4), 0);

        // What another master writes there reads back through the view.
        const std::array<std::byte, 2> theirs{std::byte{0x5A}, std::byte{0xA5}};
        ASSERT_EQ(remote.write(c.am, m.start + 8, theirs).status, sim::vme::Status::Ok);
        EXPECT_EQ(read_view(*r, 8, 2), (std::vector<std::uint8_t>{0x5A, 0xA5}));
    }
}

TEST_F(MappedView, BanksMoveTheWindow) {
    // 256 KB of A32 memory reached through a 64 KB window.
    grammar::Request* r = open_name("\\V\\sEa(10000#40000)m(10000)t(4)");
    ASSERT_NE(r, nullptr) << (b.said.empty() ? "nothing said" : b.said.back());
    grammar::MasterPart& m = *r->master();
    EXPECT_EQ(m.bank_size, 0x10000u);
    auto bytes = b.memory("a32-memory").bytes();
    const std::uint64_t board = 0x8000;
    sim::vme::RemoteMaster remote(b.bus());
    for (std::uint32_t bank : {0u, 2u, 3u, 1u}) {
        SCOPED_TRACE(bank);
        if (bank != 0) {
            ASSERT_TRUE(switch_bank(*r, bank)) << (b.said.empty() ? "nothing said" : b.said.back());
        }
        const std::uint64_t vme = 0x10000 + std::uint64_t{bank} * 0x10000;
        ASSERT_NE(m.window.system_view, nullptr);
        EXPECT_EQ(view(*r).length(), 0x10000u);
        // The last longword of the bank: the view's end is the bank's end.
        const std::uint32_t value = 0xC0DE0000u | bank;
        hal::write_register_ulong(view(*r).at(0xFFFC), value);
        std::uint32_t stored = 0;
        std::memcpy(&stored, bytes.data() + (vme + 0xFFFC - board), 4);
        EXPECT_EQ(stored, value);
        const std::array<std::byte, 4> theirs{std::byte{1}, std::byte{2}, std::byte{3}, std::byte(bank)};
        ASSERT_EQ(remote.write(am::kA32NonPrivData, vme + 0x100, theirs).status, sim::vme::Status::Ok);
        EXPECT_EQ(read_view(*r, 0x100, 4), (std::vector<std::uint8_t>{1, 2, 3, static_cast<std::uint8_t>(bank)}));
    }
    // Every bank's longword is still where it was written.
    for (std::uint32_t bank = 0; bank < 4; ++bank) {
        std::uint32_t stored = 0;
        std::memcpy(&stored, bytes.data() + (0x10000 + bank * 0x10000 + 0xFFFC - board), 4);
        EXPECT_EQ(stored, 0xC0DE0000u | bank);
    }
    // A bank past the range is refused and leaves nothing open.
    b.said.clear();
    EXPECT_FALSE(switch_bank(*r, 4));
    EXPECT_TRUE(b.said_text("lies outside the mapped range"));
    EXPECT_EQ(m.window, grammar::MappedWindow{});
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

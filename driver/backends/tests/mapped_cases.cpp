// Mapped windows on every bridge row: a mapped name parsed with the
// back-end's hooks and opened by it gets a kernel view of its current bank,
// checked from the other side of the bus (the memory boards, the cycles the
// chip's master ran, a remote master); bank changes move the window, and a
// close takes one user's view while the other keeps its own.

#include <array>
#include <cstring>
#include <vector>

#include "driver/backends/tests/bridge_cases.h"
#include "platform/hal/io_access.h"
#include "sim/vme/address_modifier.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::testing {
namespace {

namespace am = sim::vme::am;
namespace vme = sim::vme;

const hal::IoSpace& view(const grammar::Request& r) { return *r.master()->window.system_view; }

std::vector<std::uint8_t> read_view(const grammar::Request& r, std::uint64_t offset, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    hal::read_register_buffer_uchar(view(r).at(offset), out);
    return out;
}

// The cycles the chip's own master ran since the log was cleared.
std::vector<vme::LogEntry> our_cycles(BridgeRig& rig) {
    std::vector<vme::LogEntry> out;
    for (const vme::LogEntry& e : rig.bus().log())
        if (e.master == rig.master_id() && e.kind != vme::CycleKind::Acknowledge) out.push_back(e);
    return out;
}

}  // namespace

TEST_P(BridgeMapped, ViewReachesTheWindowWithItsCyclesInEverySpace) {
    struct Case {
        const char* name;
        const char* memory;
        std::uint64_t board_base;  // VME address of the memory board's first byte
        std::uint8_t am;
    };
    const Case cases[] = {
        {"\\V\\sEa(a000#100)t(4)i(D)", "a32-memory", 0x8000, am::kA32NonPrivData},
        {"\\V\\sSa(1000#100)t(2)i(D)", "a24-memory", 0, am::kA24NonPrivData},
        {"\\V\\sIa(10#10)t(2)i(D)", "a16-memory", 0, am::kA16NonPriv},
    };
    vme::RemoteMaster remote(rig->bus());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grammar::Request* r = open_name(c.name);
        ASSERT_NE(r, nullptr) << rig->last_said();
        const grammar::MasterPart& m = *r->master();
        ASSERT_NE(m.window.system_view, nullptr);
        EXPECT_TRUE(m.window.map_needed);
        EXPECT_EQ(view(*r).physical(), m.window.physical);
        EXPECT_EQ(view(*r).length(), m.bank_size);
        EXPECT_EQ(m.window.interface_type, static_cast<std::int32_t>(hal::InterfaceType::pci));
        EXPECT_EQ(m.window.address_space, 0u);

        // Our writes through the view land in the board at the window's
        // start, in cycles of the space's code and the width written.
        rig->bus().clear_log();
        const std::array<std::uint16_t, 2> words{0x1234, 0xABCD};
        hal::write_register_buffer_ushort(view(*r).at(0), words);
        auto bytes = rig->memory(c.memory).bytes();
        const std::size_t at = m.start - c.board_base;
        const std::uint8_t want[4] = {0x34, 0x12, 0xCD, 0xAB};
        EXPECT_EQ(std::memcmp(bytes.data() + at, want, 4), 0);
        const auto writes = our_cycles(*rig);
        ASSERT_FALSE(writes.empty());
        std::uint64_t moved = 0;
        for (const vme::LogEntry& e : writes) {
            EXPECT_EQ(e.am, c.am);
            EXPECT_EQ(e.width, vme::Width::D16);
            EXPECT_EQ(e.direction, vme::Direction::Write);
            EXPECT_EQ(e.address, m.start + moved);
            moved += e.size;
        }
        EXPECT_EQ(moved, 4u);

        // What another master writes there reads back through the view.
        const std::array<std::byte, 2> theirs{std::byte{0x5A}, std::byte{0xA5}};
        ASSERT_EQ(remote.write(c.am, m.start + 8, theirs).status, vme::Status::Ok);
        rig->bus().clear_log();
        EXPECT_EQ(read_view(*r, 8, 2), (std::vector<std::uint8_t>{0x5A, 0xA5}));
        for (const vme::LogEntry& e : our_cycles(*rig)) {
            EXPECT_EQ(e.am, c.am);
            EXPECT_EQ(e.direction, vme::Direction::Read);
        }
        close_name(r);
    }
}

TEST_P(BridgeMapped, BanksMoveTheWindow) {
    // 256 KB of A32 memory reached through a 64 KB window.
    grammar::Request* r = open_name("\\V\\sEa(10000#40000)m(10000)t(4)i(D)");
    ASSERT_NE(r, nullptr) << rig->last_said();
    grammar::MasterPart& m = *r->master();
    EXPECT_EQ(m.bank_size, 0x10000u);
    auto switch_bank = [&](std::uint32_t bank) {
        ops().Vendor_Close_Master(ctx(), *r);
        m.current_bank = bank;
        return ops().Vendor_Open_Master(ctx(), *r);
    };
    auto bytes = rig->memory("a32-memory").bytes();
    const std::uint64_t board = 0x8000;
    vme::RemoteMaster remote(rig->bus());
    for (std::uint32_t bank : {0u, 2u, 3u, 1u}) {
        SCOPED_TRACE(bank);
        if (bank != 0) {
            ASSERT_TRUE(switch_bank(bank)) << rig->last_said();
        }
        const std::uint64_t at = 0x10000 + std::uint64_t{bank} * 0x10000;
        ASSERT_NE(m.window.system_view, nullptr);
        EXPECT_EQ(view(*r).length(), 0x10000u);
        // The last longword of the bank: the view's end is the bank's end.
        const std::uint32_t value = 0xC0DE0000u | bank;
        rig->bus().clear_log();
        hal::write_register_ulong(view(*r).at(0xFFFC), value);
        std::uint32_t stored = 0;
        std::memcpy(&stored, bytes.data() + (at + 0xFFFC - board), 4);
        EXPECT_EQ(stored, value);
        const auto cycles = our_cycles(*rig);
        ASSERT_EQ(cycles.size(), 1u);
        EXPECT_EQ(cycles[0].address, at + 0xFFFC);
        EXPECT_EQ(cycles[0].width, vme::Width::D32);
        const std::array<std::byte, 4> theirs{std::byte{1}, std::byte{2}, std::byte{3}, std::byte(bank)};
        ASSERT_EQ(remote.write(am::kA32NonPrivData, at + 0x100, theirs).status, vme::Status::Ok);
        EXPECT_EQ(read_view(*r, 0x100, 4), (std::vector<std::uint8_t>{1, 2, 3, static_cast<std::uint8_t>(bank)}));
    }
    // Every bank's longword is still where it was written.
    for (std::uint32_t bank = 0; bank < 4; ++bank) {
        std::uint32_t stored = 0;
        std::memcpy(&stored, bytes.data() + (0x10000 + bank * 0x10000 + 0xFFFC - board), 4);
        EXPECT_EQ(stored, 0xC0DE0000u | bank);
    }
    // A bank past the range is refused and leaves nothing open.
    rig->said().clear();
    EXPECT_FALSE(switch_bank(4));
    EXPECT_TRUE(rig->said_text("lies outside the mapped range")) << rig->last_said();
    EXPECT_EQ(m.window, grammar::MappedWindow{});
}

TEST_P(BridgeMapped, CloseTakesOneViewAndLeavesTheOther) {
    grammar::Request* a = open_name("\\V\\sEa(a000#100)t(4)i(D)");
    grammar::Request* c = open_name("\\V\\sEa(a080#80)t(4)i(D)");  // inside a's window
    ASSERT_NE(a, nullptr) << rig->last_said();
    ASSERT_NE(c, nullptr) << rig->last_said();
    EXPECT_NE(a->master()->window.system_view, c->master()->window.system_view);
    EXPECT_EQ(view(*c).physical(), view(*a).physical() + 0x80) << "one window for both";

    close_name(a);
    // The other user keeps its window and its view.
    ASSERT_NE(c->master()->window.system_view, nullptr);
    hal::write_register_ulong(view(*c).at(0), 0x600DF00Du);
    std::uint32_t stored = 0;
    std::memcpy(&stored, rig->memory("a32-memory").bytes().data() + (0xA080 - 0x8000), 4);
    EXPECT_EQ(stored, 0x600DF00Du);
    ops().Vendor_Close_Master(ctx(), *c);
    EXPECT_EQ(c->master()->window, grammar::MappedWindow{});
    close_name(c);
}

}  // namespace tarnwick::backends::testing

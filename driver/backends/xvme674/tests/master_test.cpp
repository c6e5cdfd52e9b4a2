// Master windows and file transfers of the XVME-674, checked on the far
// side (the memory boards and the cycle log): which requests a mapped
// window takes, transfers through every window at every width, the paged
// window stepping over its pages, bus errors, bus locking, and a mapped
// paged window with a file transfer at once.

#include <condition_variable>
#include <thread>

#include "driver/backends/xvme674/tests/fixture.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::xvme674::testing {
namespace {

using grammar::BusRelease;
using grammar::CycleKind;
using grammar::TransferWidth;
using grammar::VmeSpace;
using platform::STATUS_DEVICE_DATA_ERROR;
using platform::STATUS_SUCCESS;
namespace am = sim::vme::am;

class Master : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(b.init(), STATUS_SUCCESS); }

    // A mapped A32 part as the parser leaves a plain V file.
    static grammar::MasterPart mapped(std::uint64_t start, std::uint64_t length) {
        grammar::MasterPart m = master_range(VmeSpace::a32, start, length, TransferWidth::d16);
        m.bus_release = BusRelease::time_or_done_and_req;
        return m;
    }
    std::vector<std::byte> pattern(std::size_t n, std::uint8_t seed) {
        std::vector<std::byte> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = std::byte(static_cast<std::uint8_t>(seed + i * 7));
        return v;
    }
    // The bytes of a board at a VME address.
    std::vector<std::byte> far(std::string_view board, std::uint64_t vme, std::size_t n) {
        auto& mem = b.memory(board);
        const auto bytes = mem.bytes().subspan(vme - mem.options().base, n);
        return {bytes.begin(), bytes.end()};
    }
    std::vector<sim::vme::LogEntry> ours() {
        std::vector<sim::vme::LogEntry> out;
        for (const auto& e : b.bus().log())
            if (e.master == b.chassis.board->master().id()) out.push_back(e);
        return out;
    }

    Board b;
};

TEST_F(Master, MappedRequestsTheBoardCanServe) {
    struct Case {
        const char* name;
        std::function<void(grammar::MasterPart&)> change;
        bool accepted;
    };
    const Case cases[] = {
        {"plain", [](auto&) {}, true},
        {"byte swap with D16", [](auto& m) { m.byte_swap = true; }, false},
        {"byte swap with D8",
         [](auto& m) {
             m.byte_swap = true;
             m.width = TransferWidth::d8;
         },
         true},
        {"release when done", [](auto& m) { m.bus_release = BusRelease::time_or_done; }, false},
        {"locked release", [](auto& m) { m.bus_release = BusRelease::locked; }, false},
        {"supervisory reads", [](auto& m) { m.read_cycle = CycleKind::supervisory; }, false},
        {"supervisory writes", [](auto& m) { m.write_cycle = CycleKind::supervisory; }, false},
        {"no writes", [](auto& m) { m.write_cycle = CycleKind::none; }, true},
        {"across two pages", [](auto& m) { m.start = 0x2000F000; }, false},
        {"direct window", [](auto& m) { m.start = 0x40000000; }, true},
        {"direct window's end", [](auto& m) { m.start = 0xFBFFE000; }, true},
        {"past the direct window", [](auto& m) { m.start = 0xFBFFF000; }, false},
        {"A24 anywhere", [](auto& m) { m.space = VmeSpace::a24; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grammar::MasterPart m = mapped(0x20000000, 0x2000);
        c.change(m);
        EXPECT_EQ(Vendor_Check_Master(b.ctx, m), c.accepted);
    }
}

// The page of the first mapped request holds until it closes: a second one
// inside it shares it, one elsewhere is refused; the direct window needs
// no page.
TEST_F(Master, MappedRequestsShareThePagedWindowsPage) {
    grammar::Request* first = b.open(mapped(0x20000000, 0x10000), true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(b.port(model::kPageLow), 0x00);
    EXPECT_EQ(b.port(model::kPageHigh), 0x20);
    EXPECT_EQ(first->master()->window.physical, 0xE0000u);
    const grammar::MasterPart inside = mapped(0x20008000, 0x4000);
    EXPECT_TRUE(Vendor_Check_Master(b.ctx, inside));
    grammar::Request* second = b.open(inside, true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->master()->window.physical, 0xE8000u);
    const grammar::MasterPart elsewhere = mapped(0x30000000, 0x1000);
    EXPECT_FALSE(Vendor_Check_Master(b.ctx, elsewhere));
    EXPECT_EQ(b.open(elsewhere, true), nullptr);
    grammar::Request* direct = b.open(mapped(0x40000000, 0x1000), true);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->master()->window.physical, 0x40000000u);
    // A store through a view reaches the page's board bytes.
    hal::write_register_ushort(second->master()->window.system_view->at(0x10), 0xBEEF);
    b.close(first);
    b.close(second);
    EXPECT_EQ(b.port(model::kPageHigh), 0x20) << "the page ports keep their value";
    EXPECT_NE(b.open(elsewhere, true), nullptr) << "the page is free again";
    EXPECT_EQ(b.port(model::kPageHigh), 0x30);
}

TEST_F(Master, TransfersThroughEveryWindowWithTheFilesCycles) {
    struct Case {
        const char* name;
        VmeSpace space;
        std::uint64_t start;
        const char* board;
        CycleKind cycle;
        bool program;
        std::uint8_t am;
    };
    const Case cases[] = {
        {"A16", VmeSpace::a16, 0x100, "a16-memory", CycleKind::non_privileged, false, am::kA16NonPriv},
        {"A16 supervisory", VmeSpace::a16, 0x200, "a16-memory", CycleKind::supervisory, false, am::kA16Super},
        {"A24", VmeSpace::a24, 0x1000, "a24-memory", CycleKind::non_privileged, false, am::kA24NonPrivData},
        {"A24 program", VmeSpace::a24, 0x2000, "a24-memory", CycleKind::non_privileged, true, am::kA24NonPrivProgram},
        {"A32 paged", VmeSpace::a32, 0xA000, "a32-memory", CycleKind::non_privileged, false, am::kA32NonPrivData},
        {"A32 paged supervisory", VmeSpace::a32, 0x12000, "a32-memory", CycleKind::supervisory, false,
         am::kA32SuperData},
        {"A32 direct", VmeSpace::a32, 0x40000100, "direct-memory", CycleKind::non_privileged, false,
         am::kA32NonPrivData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grammar::MasterPart m = master_range(c.space, c.start, 0x40, TransferWidth::d32);
        m.read_cycle = m.write_cycle = c.cycle;
        m.program_cycles = c.program;
        grammar::Request* r = b.open(m);
        ASSERT_NE(r, nullptr);
        auto data = pattern(0x40, static_cast<std::uint8_t>(c.start));
        b.bus().clear_log();
        const std::uint8_t mode = b.port(model::kMasterMode);
        const TransferResult w = b.transfer(*r, data, true);
        EXPECT_EQ(b.port(model::kMasterMode), mode) << "the master mode is put back";
        EXPECT_EQ(w.status, STATUS_SUCCESS);
        EXPECT_EQ(w.bytes_done, 0x40u);
        EXPECT_EQ(far(c.board, c.start, 0x40), data);
        const auto cycles = ours();
        ASSERT_EQ(cycles.size(), 16u);
        for (const auto& e : cycles) {
            EXPECT_EQ(e.am, c.am);
            EXPECT_EQ(e.width, sim::vme::Width::D32);
        }
        std::vector<std::byte> back(0x40);
        EXPECT_EQ(b.transfer(*r, back, false).bytes_done, 0x40u);
        EXPECT_EQ(back, data);
        b.close(r);
    }
}

TEST_F(Master, WidthsMoveTheUnitsTheBoardHas) {
    struct Case {
        TransferWidth width;
        bool unaligned;
        std::uint64_t start;
        std::size_t length;
        std::vector<unsigned> units;  // bytes per cycle, in order
    };
    const Case cases[] = {
        // The default width is the board's widest, 32 bits, aligned first.
        {TransferWidth::best, false, 0xA001, 7, {1, 2, 4}},
        {TransferWidth::d32, false, 0xA002, 8, {2, 4, 2}},
        {TransferWidth::d16, false, 0xA001, 6, {1, 2, 2, 1}},
        {TransferWidth::d8, false, 0xA000, 3, {1, 1, 1}},
        // A 64-bit file moves single bytes.
        {TransferWidth::d64, false, 0xA000, 4, {1, 1, 1, 1}},
        {TransferWidth::d16, true, 0xA001, 4, {1, 1, 1, 1}},  // an unaligned 16-bit unit is two byte cycles
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.width) << " at " << std::hex << c.start);
        grammar::MasterPart m = master_range(VmeSpace::a32, c.start, c.length, c.width);
        m.unaligned_allowed = c.unaligned;
        grammar::Request* r = b.open(m);
        ASSERT_NE(r, nullptr);
        auto data = pattern(c.length, 0x11);
        b.bus().clear_log();
        EXPECT_EQ(b.transfer(*r, data, true).bytes_done, c.length);
        std::vector<unsigned> units;
        for (const auto& e : ours()) units.push_back(sim::vme::bytes_of(e.width));
        EXPECT_EQ(units, c.units);
        EXPECT_EQ(far("a32-memory", c.start, c.length), data);
        b.close(r);
    }
}

// Pieces end at the pages' ends; the page ports are put back afterwards.
TEST_F(Master, PagedTransfersStepOverThePages) {
    out(b.ctx, b.state(), port::kPageLow, 0x33);
    const std::uint64_t start = 0xFFF0;
    const std::size_t length = 0x20020;  // pages 0, 1, 2 and 3
    grammar::Request* r = b.open(master_range(VmeSpace::a32, start, length, TransferWidth::d32));
    ASSERT_NE(r, nullptr);
    auto data = pattern(length, 0x5A);
    std::vector<std::uint8_t> pages;
    b.chassis.board->set_port_observer([&](unsigned offset, std::uint8_t value) {
        if (offset == model::kPageLow) pages.push_back(value);
    });
    EXPECT_EQ(b.transfer(*r, data, true).bytes_done, length);
    b.chassis.board->set_port_observer(nullptr);
    EXPECT_EQ(pages, (std::vector<std::uint8_t>{0x00, 0x01, 0x02, 0x03, 0x33}));
    EXPECT_EQ(far("a32-memory", start, length), data);
    std::vector<std::byte> back(length);
    EXPECT_EQ(b.transfer(*r, back, false).bytes_done, length);
    EXPECT_EQ(back, data);
    EXPECT_EQ(b.port(model::kPageLow), 0x33);
}

TEST_F(Master, ByteSwapIsTheBoardsOwn) {
    grammar::MasterPart m = master_range(VmeSpace::a24, 0x3000, 8, TransferWidth::d16);
    m.byte_swap = true;
    grammar::Request* r = b.open(m);
    ASSERT_NE(r, nullptr);
    std::vector<std::byte> data = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4},
                                   std::byte{5}, std::byte{6}, std::byte{7}, std::byte{8}};
    EXPECT_EQ(b.transfer(*r, data, true).bytes_done, 8u);
    const std::vector<std::byte> swapped = {std::byte{2}, std::byte{1}, std::byte{4}, std::byte{3},
                                            std::byte{6}, std::byte{5}, std::byte{8}, std::byte{7}};
    EXPECT_EQ(far("a24-memory", 0x3000, 8), swapped);
    std::vector<std::byte> back(8);
    b.transfer(*r, back, false);
    EXPECT_EQ(back, data);
}

// With error handling the first failing unit stops the transfer: the bytes
// before it count, the bus error's offset is where it failed.
TEST_F(Master, BusErrorStopsAtTheFailingUnit) {
    for (const std::uint8_t handling : {std::uint8_t{0}, grammar::kErrorLogStop}) {
        SCOPED_TRACE(int{handling});
        grammar::MasterPart m = master_range(VmeSpace::a24, 0xFFFF8, 0x10, TransferWidth::d16);
        m.error_handling = handling;
        grammar::Request* r = b.open(m);
        ASSERT_NE(r, nullptr);
        auto data = pattern(0x10, 0x20);
        const TransferResult w = b.transfer(*r, data, true);
        if (handling) {
            EXPECT_EQ(w.status, STATUS_DEVICE_DATA_ERROR);
            EXPECT_TRUE(w.bus_error);
            EXPECT_EQ(w.bus_error_offset, 8u);
            EXPECT_EQ(w.bytes_done, 8u);
            EXPECT_EQ(ours().back().address, 0x100000u) << "no cycle after the failing one";
        } else {
            EXPECT_EQ(w.status, STATUS_SUCCESS) << "e(N) ignores bus errors";
            EXPECT_EQ(w.bytes_done, 0x10u);
        }
        EXPECT_EQ(far("a24-memory", 0xFFFF8, 8), std::vector<std::byte>(data.begin(), data.begin() + 8));
        // Found here, the error is cleared; otherwise the interrupt routine finds it.
        EXPECT_EQ((b.port(model::kEventStatus) & model::kBusErrorLatched) == 0, handling != 0);
        b.close(r);
        b.bus().clear_log();
    }
    EXPECT_EQ(b.state().bus_errors, 2u);
}

TEST_F(Master, ReadModifyWriteAndAddressOnlyCycles) {
    grammar::MasterPart m = master_range(VmeSpace::a32, 0xA000, 4);
    m.read_modify_write = true;
    grammar::Request* r = b.open(m);
    auto data = pattern(4, 1);
    const TransferResult w = b.transfer(*r, data, true);
    EXPECT_EQ(w.status, STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(w.bytes_done, 0u);
    EXPECT_TRUE(b.said_text("The 674 can't do ADOH cycles on demand."));
    b.close(r);
    m.read_modify_write = false;
    m.with_address_only_cycle = true;
    r = b.open(m);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(b.transfer(*r, data, true).status, STATUS_SUCCESS);
    std::size_t notes = 0;
    for (const auto& s : b.said)
        notes += s.ends_with("Warning: No special ADOH cycle generation ability on the 674, but VME bus is locked");
    EXPECT_EQ(notes, 10u) << "the first ten times since load";
}

// A lock that is not granted fails the transfer and says so; nothing runs
// unlocked.  The other master holds the bus for 100 us of machine time; the
// transfer's lock gives up first (in real time), and only then does the
// test let the clock run out the other master's hold.
TEST_F(Master, LockThatGivesUpFailsTheTransfer) {
    b.state().poll_limit = std::chrono::milliseconds(5);
    grammar::MasterPart m = master_range(VmeSpace::a32, 0xA000, 8);
    m.bus_release = BusRelease::locked;
    grammar::Request* r = b.open(m);
    ASSERT_NE(r, nullptr);
    sim::vme::RemoteMaster other(b.bus(), "other");
    ASSERT_TRUE(other.hog(std::chrono::microseconds(100)));
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false, given_up = false;
    b.chassis.board->set_port_observer([&](unsigned offset, std::uint8_t value) {
        if (offset != model::kControl) return;
        std::lock_guard lock(mutex);
        if (value & model::kBusLock)
            asked = true;
        else if (asked)
            given_up = true;
        changed.notify_all();
    });
    auto data = pattern(8, 0x70);
    TransferResult w;
    std::thread transfer([&] { w = b.transfer(*r, data, true); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return given_up; });
    }
    b.clock().advance(std::chrono::microseconds(100));
    transfer.join();
    b.chassis.board->set_port_observer(nullptr);
    EXPECT_EQ(w.status, STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(w.bytes_done, 0u);
    EXPECT_TRUE(b.said_text("Timeout: Couldn't lock the VME bus to this processor."));
    EXPECT_EQ(far("a32-memory", 0xA000, 8), std::vector<std::byte>(8)) << "nothing was written unlocked";
    EXPECT_EQ(b.state().bus_lock_count, 0);
    // Granted, the transfer holds the bus and lets it go after.
    EXPECT_EQ(b.transfer(*r, data, true).status, STATUS_SUCCESS);
    EXPECT_EQ(far("a32-memory", 0xA000, 8), data);
    EXPECT_EQ(b.port(model::kControl) & model::kBusLock, 0);
}

// An event source enabled while a transfer runs leaves the transfer's
// master mode alone: every cycle keeps the file's supervisory code.  The
// enable comes from another thread in the middle of the transfer (when it
// moves to its second page), and the transfer waits for it.
TEST_F(Master, EnableDuringATransferKeepsItsCycles) {
    grammar::MasterPart m = master_range(VmeSpace::a32, 0xFF00, 0x200);
    m.read_cycle = m.write_cycle = CycleKind::supervisory;
    grammar::Request* r = b.open(m);
    ASSERT_NE(r, nullptr);
    b.chassis.board->set_port_observer([&](unsigned offset, std::uint8_t value) {
        if (offset != model::kPageLow || value != 0x01) return;
        std::thread([&] { Vendor_Enable_Source(b.ctx, 4, {}, 0); }).join();
    });
    auto data = pattern(0x200, 0x21);
    b.bus().clear_log();
    EXPECT_EQ(b.transfer(*r, data, true).bytes_done, 0x200u);
    b.chassis.board->set_port_observer(nullptr);
    const auto cycles = ours();
    ASSERT_FALSE(cycles.empty());
    for (const auto& e : cycles) EXPECT_EQ(e.am, am::kA32SuperData) << std::hex << e.address;
    EXPECT_EQ(b.port(model::kIrqEnable) >> 4 & 1, 1) << "the source was enabled";
}

// While a mapped request holds the paged window's page, a file transfer
// elsewhere does not move the window under it: every store through the
// mapped window, made whenever the page ports are written, lands in the
// mapped page.  A transfer inside the page goes through it.
TEST_F(Master, FileTransferNeverMovesAMappedPage) {
    grammar::Request* view = b.open(mapped(0x10000, 0x1000), true);
    ASSERT_NE(view, nullptr);
    const hal::IoSpace& window = *view->master()->window.system_view;
    std::uint16_t marker = 0x1000;
    auto store = [&] { hal::write_register_ushort(window.at(0x10), ++marker); };
    b.chassis.board->set_port_observer([&](unsigned offset, std::uint8_t) {
        if (offset == model::kPageLow || offset == model::kPageHigh) store();
    });
    grammar::Request* elsewhere = b.open(master_range(VmeSpace::a32, 0x30000, 0x100));
    auto data = pattern(0x100, 0x40);
    const TransferResult w = b.transfer(*elsewhere, data, true);
    store();
    b.chassis.board->set_port_observer(nullptr);
    EXPECT_EQ(w.status, STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(w.bytes_done, 0u);
    EXPECT_TRUE(
        b.said_text("The 674 paged window is mapped at 10000h - 1FFFFh, a file transfer to 30000h can't move it "
                    "until that map is closed."));
    EXPECT_EQ(far("a32-memory", 0x30000, 0x100), std::vector<std::byte>(0x100));
    // The stores are all in the mapped page (big-endian on the board).
    EXPECT_EQ(b.memory("a32-memory").peek(0x10010 - 0x8000, 2), __builtin_bswap16(marker));
    EXPECT_EQ(far("a32-memory", 0x30010, 2), std::vector<std::byte>(2));
    // Inside the mapped page the transfer goes through without moving it.
    grammar::Request* inside = b.open(master_range(VmeSpace::a32, 0x10800, 0x100));
    EXPECT_EQ(b.transfer(*inside, data, true).status, STATUS_SUCCESS);
    EXPECT_EQ(far("a32-memory", 0x10800, 0x100), data);
    b.close(view);
    EXPECT_EQ(b.transfer(*elsewhere, data, true).status, STATUS_SUCCESS) << "free once the map is closed";
    EXPECT_EQ(far("a32-memory", 0x30000, 0x100), data);
}

}  // namespace
}  // namespace tarnwick::backends::xvme674::testing

// Master side on a brought-up board: file transfers checked on the far side
// of the bus (memory contents and the cycle log), pieces across the kernel
// view, DMA against programmed I/O, bus errors, segment allocation, bus
// lock against a hogging master and read-modify-write.

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/backends/universe/tests/fixture.h"
#include "driver/transfer/transfer_record.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::universe::testing {
namespace {

using grammar::MasterPart;
using grammar::TransferWidth;
using grammar::VmeSpace;
namespace vme = sim::vme;

class Master : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(b.init(), platform::STATUS_SUCCESS); }

    TransferResult move(const MasterPart& m, std::vector<std::byte>& data, bool write, std::uint64_t from = 0) {
        return Vendor_Transfer(b.ctx, VmeTransfer{write, from, data}, m, 0);
    }
    static MasterPart part(VmeSpace space, std::uint64_t start, std::uint64_t length, TransferWidth w) {
        MasterPart m;
        m.space = space;
        m.start = start;
        m.length = length;
        m.end = start + length - 1;
        m.width = w;
        m.byte_swap = false;
        return m;
    }
    static std::vector<std::byte> pattern(std::size_t n, unsigned seed) {
        std::vector<std::byte> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = std::byte((i * 13 + seed) & 0xFF);
        return v;
    }
    Board b{"XVME655"};
};

struct WidthCase {
    VmeSpace space;
    const char* memory;
    std::uint64_t start;       // VME address
    // Subtracted from start to find the data in the board's own memory: A000h - 8000h = offset
    // 2000h.
    std::uint64_t board_base;  // the memory board's first address
    TransferWidth width;
    std::uint8_t am;
    vme::Width cycle;
};

// The expected address modifier follows the address space alone; the three A32 rows share 09h
// whatever their width.
const WidthCase kWidths[] = {
    {VmeSpace::a16, "a16-memory", 0x100, 0, TransferWidth::d8, 0x29, vme::Width::D8},
    {VmeSpace::a16, "a16-memory", 0x100, 0, TransferWidth::d16, 0x29, vme::Width::D16},
    {VmeSpace::a24, "a24-memory", 0x2000, 0, TransferWidth::d16, 0x39, vme::Width::D16},
    {VmeSpace::a24, "a24-memory", 0x2000, 0, TransferWidth::d32, 0x39, vme::Width::D32},
    {VmeSpace::a32, "a32-memory", 0xA000, 0x8000, TransferWidth::d8, 0x09, vme::Width::D8},
    {VmeSpace::a32, "a32-memory", 0xA000, 0x8000, TransferWidth::d32, 0x09, vme::Width::D32},
    {VmeSpace::a32, "a32-memory", 0xA000, 0x8000, TransferWidth::d64, 0x09, vme::Width::D64},
};

TEST_F(Master, EveryWidthAndSpaceLandsOnTheBoardWithItsCycles) {
    for (const WidthCase& c : kWidths) {
        SCOPED_TRACE(::testing::Message() << c.memory << " width " << static_cast<int>(c.width));
        MasterPart m = part(c.space, c.start, 64, c.width);
        auto data = pattern(64, static_cast<unsigned>(c.width));
        // Drops the read-back cycles of the previous row, which would fail the check below that
        // each logged cycle is a write.
        b.bus().clear_log();
        auto r = move(m, data, true);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.bytes_done, 64u);
        auto bytes = b.memory(c.memory).bytes();
        EXPECT_EQ(std::memcmp(bytes.data() + (c.start - c.board_base), data.data(), 64), 0);
        const auto log = b.bus().log();
        // Stops here on an empty log: the loop would pass without checking anything, and front()
        // needs an element.
        ASSERT_FALSE(log.empty());
        for (const auto& e : log) {
            EXPECT_EQ(e.am, c.am);
            EXPECT_EQ(e.direction, vme::Direction::Write);
        }
        // VME carries 64-bit data only in block transfers, and 09h is not a block modifier, so the
        // D64 row is expected to start with a 32-bit cycle.
        EXPECT_EQ(log.front().width, c.cycle == vme::Width::D64 ? vme::Width::D32 : c.cycle);
        std::vector<std::byte> back(64);
        r = move(m, back, false);
        EXPECT_EQ(r.bytes_done, 64u);
        EXPECT_EQ(back, data);
    }
}

TEST_F(Master, TransferAcrossTheKernelViewEndComesInPieces) {
    // 3 MB from an address just before a 2 MB step of the view.
    const std::size_t n = 0x300000;
    // 3 MB is longer than one 2 MB step, so a boundary is crossed wherever the steps lie. The data
    // starts at 9000h - 8000h = 1000h in the board.
    MasterPart m = part(VmeSpace::a32, 0x9000, n, TransferWidth::d32);
    auto data = pattern(n, 7);
    auto r = move(m, data, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.bytes_done, n);
    auto bytes = b.memory("a32-memory").bytes();
    EXPECT_EQ(std::memcmp(bytes.data() + 0x1000, data.data(), n), 0);
}

TEST_F(Master, DmaMovesTheSameBytesAsProgrammedIo) {
    // Start and length are multiples of 4 but not of 8: the range begins on the second longword of
    // an 8-byte group and ends just before 28008h.
    const std::size_t n = 0x18004;
    MasterPart pio = part(VmeSpace::a32, 0x10004, n, TransferWidth::d32);
    MasterPart dma = pio;
    dma.dma = true;
    auto data = pattern(n, 3);
    b.bus().clear_log();
    auto r = move(dma, data, true);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.bytes_done, n);
    bool block = false;
    for (const auto& e : b.bus().log()) block |= e.kind == vme::CycleKind::Single;
    EXPECT_TRUE(block);
    // Each direction of DMA is checked on its own: programmed I/O first reads back what DMA wrote,
    // then DMA reads the same range, now known to hold the right bytes.
    std::vector<std::byte> back(n);
    r = move(pio, back, false);
    EXPECT_EQ(r.bytes_done, n);
    EXPECT_EQ(back, data);
    std::vector<std::byte> by_dma(n);
    r = move(dma, by_dma, false);
    EXPECT_EQ(r.bytes_done, n);
    EXPECT_EQ(by_dma, data);
}

TEST(NonIncrementing, DmaRepeatsOneAddressOnTheLaterChipOnly) {
    struct Case {
        const char* row;
        bool moves;
    };
    for (const Case& c : {Case{"ESI660", true}, Case{"XVME655", false}, Case{"CDCCHP5", false}}) {
        SCOPED_TRACE(c.row);
        Board b(c.row);
        ASSERT_EQ(b.init(), platform::STATUS_SUCCESS);
        MasterPart m;
        m.space = VmeSpace::a32;
        m.start = 0xA000;
        m.length = 4;
        m.end = 0xA003;
        m.width = TransferWidth::d32;
        m.byte_swap = false;
        m.dma = true;
        m.single_vme_address = true;
        std::vector<std::byte> data(16);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(0x10 + i);
        b.bus().clear_log();
        const TransferResult r = Vendor_Transfer(b.ctx, VmeTransfer{true, 0, data}, m, 0);
        auto bytes = b.memory("a32-memory").bytes();
        if (!c.moves) {
            EXPECT_EQ(r.status, platform::STATUS_DEVICE_DATA_ERROR);
            EXPECT_EQ(r.bytes_done, 0u);
            EXPECT_TRUE(b.said_text("Non-incrementing DMA mode is only available on Universe IIB and later boards."));
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.bytes_done, 16u);
        EXPECT_EQ(bytes[0x2000], std::byte{0x1C});  // the last longword stays
        EXPECT_EQ(bytes[0x2004], std::byte{0});     // nothing after the address
        unsigned cycles = 0;
        for (const auto& e : b.bus().log()) {
            EXPECT_EQ(e.address, 0xA000u);
            ++cycles;
        }
        EXPECT_EQ(cycles, 4u);
    }
}

TEST_F(Master, BusErrorInTheMiddleIsReportedWithItsOffset) {
    // The A32 board ends at 508000h; the read runs 100h bytes past it.
    const std::uint64_t end = 0x8000 + 0x500000;
    // The window runs from 507F00h to 5080FFh, so its first half is on the board and its second
    // half is answered by nobody.
    MasterPart m = part(VmeSpace::a32, end - 0x100, 0x200, TransferWidth::d32);
    m.error_handling = grammar::kErrorLogStop;
    std::vector<std::byte> data(0x200);
    auto r = move(m, data, false);
    EXPECT_EQ(r.status, platform::STATUS_DEVICE_DATA_ERROR);
    EXPECT_TRUE(r.bus_error);
    // The first failing longword is at 508000h, 100h into the window. The 100h good bytes before
    // it still count as done.
    EXPECT_EQ(r.bus_error_offset, 0x100u);
    EXPECT_EQ(r.bytes_done, 0x100u);
}

TEST_F(Master, ReadModifyWriteRunsOneLockedPair) {
    auto bytes = b.memory("a32-memory").bytes();
    const std::uint8_t before[4] = {0x12, 0x34, 0x56, 0x78};
    std::memcpy(bytes.data() + 0x2000, before, 4);
    MasterPart m = part(VmeSpace::a32, 0xA000, 4, TransferWidth::d32);
    m.read_modify_write = true;
    // The enable word selects only the low byte, which is the first in memory. All its bits match
    // the compare value 12h, so it becomes ABh and the longword ends as AB 34 56 78.
    m.rmw_enable = 0xFF;
    m.rmw_compare = 0x12;
    m.rmw_swap = 0xAB;
    std::vector<std::byte> out(4);
    b.bus().clear_log();
    auto r = move(m, out, false);
    EXPECT_EQ(r.status, 0);
    // The read returns the value from before the swap.
    EXPECT_EQ(out[0], std::byte{0x12});
    EXPECT_EQ(bytes[0x2000], std::byte{0xAB});  // equal bits took the swap value
    EXPECT_EQ(bytes[0x2001], std::byte{0x34});  // bits outside the enable word stay
    // On the bus: one read and one write of the same longword, back to back.
    const auto log = b.bus().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].direction, vme::Direction::Read);
    EXPECT_EQ(log[1].direction, vme::Direction::Write);
    for (const auto& e : log) {
        EXPECT_EQ(e.address, 0xA000u);
        EXPECT_EQ(e.width, vme::Width::D32);
        EXPECT_EQ(e.am, 0x09);
    }
    // A write with the option runs one address-only cycle there instead.
    b.bus().clear_log();
    // EEh occurs in neither the old nor the swapped longword, so it would show up if this write
    // carried data.
    std::vector<std::byte> in(4, std::byte{0xEE});
    EXPECT_EQ(move(m, in, true).status, 0);
    ASSERT_EQ(b.bus().log().size(), 1u);
    EXPECT_EQ(b.bus().log()[0].kind, vme::CycleKind::AddressOnly);
    EXPECT_EQ(bytes[0x2000], std::byte{0xAB});  // nothing written
    std::vector<std::byte> none(8);
    // Each variant breaks one condition of the valid request: this one the 32-bit width, the next
    // the alignment, as A002h lies 2 bytes past a longword boundary.
    MasterPart wide = m;
    wide.width = TransferWidth::d64;
    EXPECT_EQ(move(wide, none, false).status, platform::STATUS_DEVICE_DATA_ERROR);
    MasterPart odd = m;
    odd.start = 0xA002;
    EXPECT_EQ(move(odd, out, false).status, platform::STATUS_DEVICE_DATA_ERROR);
    EXPECT_TRUE(b.said_text("Special cycles must be aligned on 32-bit boundaries"));
}

TEST_F(Master, AddressOnlyCycleBeforeTheData) {
    MasterPart m = part(VmeSpace::a32, 0xA000, 8, TransferWidth::d32);
    m.with_address_only_cycle = true;
    auto data = pattern(8, 1);
    b.bus().clear_log();
    EXPECT_EQ(move(m, data, true).status, 0);
    const auto log = b.bus().log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, vme::CycleKind::AddressOnly);
    EXPECT_EQ(log[0].address, 0xA000u);
    EXPECT_EQ(log[1].kind, vme::CycleKind::Single);
    EXPECT_EQ(log[2].address, 0xA004u);
}

TEST_F(Master, BusLockWaitsForAHoggingMaster) {
    vme::RemoteMaster remote(b.bus(), "hog");
    ASSERT_TRUE(remote.hog_until_stopped());
    UniverseState& st = b.state();
    // The lock's poll runs on the host's clock; the releasing thread may run
    // late, so only the handshake may decide, not the 2 s limit.
    st.poll_limit = std::chrono::minutes(10);
    std::thread release([&] {
        while (!st.engine.image_of(st.instance, MAST_CTL_VOWN).pending) std::this_thread::yield();
        remote.stop_hog();
    });
    EXPECT_EQ(bus_lock(b.ctx, st), 1);
    release.join();
    EXPECT_EQ(st.read(MAST_CTL_VOWN_ACK), 1u);
    EXPECT_FALSE(remote.lock(std::chrono::microseconds(0)));
    EXPECT_EQ(bus_lock(b.ctx, st), 2);
    EXPECT_EQ(bus_unlock(b.ctx, st), 1);
    EXPECT_EQ(bus_unlock(b.ctx, st), 0);
    EXPECT_TRUE(remote.lock(std::chrono::milliseconds(100)));
    remote.unlock();
}

TEST_F(Master, LockedTransferHoldsTheBusOnlyWhileItRuns) {
    // 40h bytes in 32-bit cycles are 16 cycles, or four pieces at four cycles per hold.
    MasterPart m = part(VmeSpace::a32, 0xA000, 0x40, TransferWidth::d32);
    m.bus_release = grammar::BusRelease::locked_uninterruptible;
    // Posted writes conflict with the lock, yet the request isn't refused: the transfer succeeds
    // and only leaves a note.
    m.posted_writes = true;
    m.max_cycles_per_hold = 4;  // pieces of four cycles, the bus re-taken between them
    auto data = pattern(0x40, 9);
    const TransferResult r = move(m, data, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.bytes_done, 0x40u);
    EXPECT_EQ(std::memcmp(b.memory("a32-memory").bytes().data() + 0x2000, data.data(), 0x40), 0);
    EXPECT_TRUE(b.said_text("Note: Universe can only do coupled, not posted writes when the bus is locked."));
    UniverseState& st = b.state();
    // Whatever the lock took must be back when the transfer returns: nesting count, bus ownership
    // and interrupt level.
    EXPECT_EQ(st.bus_lock_count, 0);
    EXPECT_EQ(st.read(MAST_CTL_VOWN_ACK), 0u);
    EXPECT_EQ(platform::current_irql(), platform::PASSIVE_LEVEL);
    // The request's bus settings are undone afterwards.
    EXPECT_EQ(st.read(MAST_CTL_VRL), 3u);
    EXPECT_EQ(st.read(MAST_CTL_VREL), 1u);
}

TEST_F(Master, PollsThatNeverFinishFailWithTheirMessage) {
    vme::RemoteMaster remote(b.bus(), "hog");
    ASSERT_TRUE(remote.hog_until_stopped());
    UniverseState& st = b.state();
    // The hog keeps the bus until the end of the test, so each wait below runs to its limit; the
    // short limit keeps that quick.
    st.poll_limit = std::chrono::milliseconds(20);
    // Ownership: the lock gives up, reports and leaves the bus alone.
    EXPECT_EQ(bus_lock(b.ctx, st), -1);
    EXPECT_TRUE(b.said_text("Timeout: Couldn't lock the VME bus to this processor."));
    EXPECT_EQ(st.bus_lock_count, 0);
    // The request must be withdrawn as well, or the chip could still be given the bus once the hog
    // stops, with nobody to release it.
    EXPECT_EQ(st.cached(MAST_CTL_VOWN), 0u);
    // DMA: the engine cannot get the bus, so the transfer is an error.
    MasterPart m = part(VmeSpace::a32, 0xA000, 0x100, TransferWidth::d32);
    m.dma = true;
    std::vector<std::byte> data(0x100);
    const TransferResult r = move(m, data, false);
    EXPECT_EQ(r.status, platform::STATUS_DEVICE_DATA_ERROR);
    EXPECT_LT(r.bytes_done, 0x100u);
    EXPECT_TRUE(b.said_text("DMA Timeout- Universe VME-PCI chip Locked?"));
    // A transfer that holds the bus for itself cannot start.
    MasterPart locked = part(VmeSpace::a32, 0xA000, 0x10, TransferWidth::d32);
    locked.bus_release = grammar::BusRelease::locked;
    std::vector<std::byte> some(0x10);
    const TransferResult l = move(locked, some, true);
    EXPECT_EQ(l.status, platform::STATUS_DEVICE_DATA_ERROR);
    // Nothing moves, because the lock is needed before the first cycle.
    EXPECT_EQ(l.bytes_done, 0u);
    EXPECT_TRUE(b.said_text("Couldn't lock VME bus to this CPU!"));
    EXPECT_EQ(platform::current_irql(), platform::PASSIVE_LEVEL);
    remote.stop_hog();
    // With the bus free, the engine has to come to rest before the buffers and the board go out of
    // scope.
    EXPECT_TRUE(b.chip().wait_dma_idle(std::chrono::seconds(5)));
}

// Mapped opens in sequence: each gives a segment or the refusal's message.
struct OpenStep {
    VmeSpace space;
    std::uint64_t start, length;
    bool posted;
    grammar::BusRelease release;
    int segment;          // -1: refused
    const char* message;  // part of the refusal
};

TEST_F(Master, MappedOpensTakeSegmentsInOrder) {
    using grammar::BusRelease;
    const OpenStep steps[] = {
        {VmeSpace::a24, 0x1000, 0x100, false, BusRelease::time_or_done, 11, nullptr},
        {VmeSpace::a24, 0x1000, 0x80, false, BusRelease::time_or_done, 11, nullptr},  // reused
        {VmeSpace::a24, 0x1000, 0x100, true, BusRelease::time_or_done, 3, nullptr},   // other posted choice
        {VmeSpace::a16, 0x10, 0x10, false, BusRelease::time_or_done, 7, nullptr},
        {VmeSpace::a32, 0xA000, 0x100, false, BusRelease::time_or_done, 2, nullptr},
        {VmeSpace::a32, 0xA000, 0x100, false, BusRelease::locked, -1, "Bus release locks availble only"},
        {VmeSpace::a32, 0xA000, 0x100, false, BusRelease::time_and_req_or_done, -1, "one bus release mode"},
        {VmeSpace::a64, 0, 0x100, false, BusRelease::time_or_done, -1, "cannot address VME A64 or CR/CSR"},
        {VmeSpace::a32, 0x20000000, 0x100, false, BusRelease::time_or_done, 2, nullptr},  // inside segment 2
        {VmeSpace::a32, 0x2FFFFF00, 0x100, false, BusRelease::time_or_done, 2, nullptr},  // its last bytes
        {VmeSpace::a32, 0x40000000, 0x100, false, BusRelease::time_or_done, 1, nullptr},
        {VmeSpace::a32, 0x80000000, 0x100, false, BusRelease::time_or_done, -1, "none are free or compatible"},
    };
    std::vector<std::unique_ptr<grammar::Request>> open;
    for (const OpenStep& s : steps) {
        SCOPED_TRACE(::testing::Message() << "open at " << std::hex << s.start);
        auto r = std::make_unique<grammar::Request>();
        r->kind = grammar::RequestKind::mapped;
        MasterPart m = part(s.space, s.start, s.length, TransferWidth::d16);
        m.posted_writes = s.posted;
        m.bus_release = s.release;
        r->part = m;
        b.said.clear();
        const bool ok = Vendor_Open_Master(b.ctx, *r);
        EXPECT_EQ(ok, s.segment >= 0);
        if (ok) {
            EXPECT_EQ(master_segment(b.ctx, *r), s.segment);
            open.push_back(std::move(r));
        } else {
            EXPECT_TRUE(b.said_text(s.message)) << (b.said.empty() ? "nothing said" : b.said.back());
        }
    }
    // Closing the general A32 user frees its segment for the next open.
    Vendor_Close_Master(b.ctx, *open.back());
    open.pop_back();
    auto again = std::make_unique<grammar::Request>();
    again->kind = grammar::RequestKind::mapped;
    MasterPart next = part(VmeSpace::a32, 0x80000000, 0x100, TransferWidth::d16);
    next.bus_release = grammar::BusRelease::time_or_done;
    again->part = next;
    b.said.clear();
    EXPECT_TRUE(Vendor_Open_Master(b.ctx, *again)) << (b.said.empty() ? "nothing said" : b.said.back());
    EXPECT_EQ(master_segment(b.ctx, *again), 1);
    Vendor_Close_Master(b.ctx, *again);
    for (auto& r : open) Vendor_Close_Master(b.ctx, *r);
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing

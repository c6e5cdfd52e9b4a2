// Data widths, byte lanes and block transfers against memory board contents.
#include <cstring>

#include "fixture.h"
#include "sim/vme/byte_order.h"

namespace tarnwick::sim::vme::testing {
namespace {

class Transfers : public Chassis {
protected:
    // Occupies A24 0x10'0000-0x10'0FFF; the offsets in the test tables are relative to this base.
    std::unique_ptr<MemoryBoard> mem = board(Space::A24, 0x10'0000, 0x1000);
    Master cpu{bus, "cpu"};

    // Filling through bytes() runs no bus cycle, so the log and cpu.elapsed() are still empty when
    // a test starts. The varied pattern makes a stray write visible.
    void SetUp() override {
        const auto p = pattern(mem->size());
        std::memcpy(mem->bytes().data(), p.data(), p.size());
    }
};

TEST_F(Transfers, EveryWidthAndUnalignedLaneWritesExactlyItsBytes) {
    struct Case {
        uint8_t am;
        uint64_t offset;
        std::vector<std::byte> data;
    };
    const Case cases[] = {
        {am::kA24NonPrivData, 0x10, bytes_of_list({0xA1})},                       // D8 even
        {am::kA24NonPrivData, 0x13, bytes_of_list({0xB2})},                       // D8 odd
        {am::kA24SuperData, 0x20, bytes_of_list({0xC1, 0xC2})},                   // D16 low half
        {am::kA24SuperData, 0x22, bytes_of_list({0xD1, 0xD2})},                   // D16 high half
        {am::kA24NonPrivProgram, 0x30, bytes_of_list({0xE1, 0xE2, 0xE3, 0xE4})},  // D32
        {am::kA24NonPrivData, 0x41, bytes_of_list({0xF1, 0xF2})},                 // middle pair, D32 lanes
        {am::kA24NonPrivData, 0x50, bytes_of_list({0x11, 0x12, 0x13})},           // bytes 0-2
        {am::kA24NonPrivData, 0x61, bytes_of_list({0x21, 0x22, 0x23})},           // bytes 1-3
        {am::kA24NonPrivMblt, 0x78, bytes_of_list({1, 2, 3, 4, 5, 6, 7, 8})},     // D64 beat
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<std::byte> expect(mem->bytes().begin(), mem->bytes().end());
        std::copy(c.data.begin(), c.data.end(), expect.begin() + static_cast<long>(c.offset));
        const Result w = cpu.write(c.am, 0x10'0000 + c.offset, c.data);
        ASSERT_TRUE(w.ok()) << status_name(w.status);
        EXPECT_EQ(w.bytes, c.data.size());
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), mem->bytes().begin())) << "neighbouring bytes changed";
        std::vector<std::byte> back(c.data.size());
        const Result r = cpu.read(c.am, 0x10'0000 + c.offset, back);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(back, c.data);
    }
    // Numeric values are big-endian across the lanes.
    ASSERT_TRUE(cpu.write_value(am::kA24NonPrivData, 0x10'0100, 4, 0x11223344).ok());
    EXPECT_EQ(mem->bytes()[0x100], std::byte{0x11});
    EXPECT_EQ(mem->bytes()[0x103], std::byte{0x44});
    EXPECT_EQ(cpu.read_value(am::kA24NonPrivData, 0x10'0102, 2).value, 0x3344u);
}

TEST_F(Transfers, CyclesVmeCannotExpressAreRefusedWithoutTouchingTheBus) {
    struct Case {
        uint8_t am;
        uint64_t offset;
        size_t size;
    };
    const Case cases[] = {
        {am::kA24NonPrivData, 0x3, 2},  // pair across a longword
        {am::kA24NonPrivData, 0x2, 3},  // three bytes across a longword
        {am::kA24NonPrivData, 0x2, 4},  // misaligned longword
        {am::kA24NonPrivData, 0x0, 8},  // 8 bytes need a block code
        {am::kA24NonPrivMblt, 0x4, 8},  // MBLT beat misaligned
        {am::kA24NonPrivData, 0x0, 5}, {am::kA24NonPrivData, 0x0, 0},
        {am::kA24NonPrivBlt, 0x0, 4},  // block code in a single cycle
    };
    const std::vector<std::byte> before(mem->bytes().begin(), mem->bytes().end());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << "/" << c.size);
        // The row of size 0 passes an empty buffer, which must be refused and not pass as a
        // transfer of nothing.
        std::vector<std::byte> buf(c.size, std::byte{0x77});
        EXPECT_EQ(cpu.write(c.am, 0x10'0000 + c.offset, buf).status, Status::Illegal);
        EXPECT_EQ(cpu.read(c.am, 0x10'0000 + c.offset, buf).status, Status::Illegal);
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), mem->bytes().begin()));
    // No time charged and nothing but Illegal entries in the log: the cycles were turned down
    // before any slave was asked.
    EXPECT_EQ(cpu.elapsed(), 0ns);
    for (const LogEntry& e : bus.log()) EXPECT_EQ(e.status, Status::Illegal);
}

TEST_F(Transfers, BoardOptionsLimitWidthsUnalignedAccessAndWrites) {
    MemoryOptions narrow;
    narrow.max_width = Width::D16;
    narrow.unaligned = false;
    auto d16 = board(Space::A32, 0x2000, 0x100, narrow);
    MemoryOptions rom;
    rom.read_only = true;
    rom.fill = 0xEE;
    rom.latency = 250ns;
    auto ro = board(Space::A32, 0x3000, 0x100, rom);

    struct Case {
        uint64_t address;
        size_t size;
        Direction dir;
        Status expect;
        bool timer;
    };
    const Case cases[] = {
        {0x2000, 2, Direction::Write, Status::Ok, false},
        {0x2001, 1, Direction::Read, Status::Ok, false},
        {0x2000, 4, Direction::Write, Status::BusError, true},  // D32 goes unanswered
        {0x2001, 2, Direction::Read, Status::BusError, true},   // unaligned lanes go unanswered
        {0x3000, 4, Direction::Read, Status::Ok, false},
        {0x3000, 4, Direction::Write, Status::BusError, false},  // the board drives BERR at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<std::byte> buf(c.size, std::byte{0x12});
        const Result r = c.dir == Direction::Read ? cpu.read(am::kA32NonPrivData, c.address, buf)
                                                  : cpu.write(am::kA32NonPrivData, c.address, buf);
        EXPECT_EQ(r.status, c.expect);
        EXPECT_EQ(r.bus_timer, c.timer);
    }
    EXPECT_EQ(ro->peek(0, 4), 0xEEEEEEEEu);
    EXPECT_EQ(d16->peek(0, 2), 0x1212u);
    std::vector<std::byte> blk(16);
    EXPECT_EQ(cpu.read_block(am::kA32NonPrivMblt, 0x2000, Width::D64, blk).status, Status::BusError);
}

TEST_F(Transfers, BlockTransfersMoveTheBytesAndReAddressAtTheirBoundaries) {
    struct Case {
        uint8_t am;
        Width beat;
        uint64_t offset;
        size_t size;
        std::vector<std::pair<uint64_t, uint32_t>> bursts;  // offset, bytes
    };
    const Case cases[] = {
        {am::kA24SuperBlt, Width::D32, 0xF0, 0x220, {{0xF0, 0x10}, {0x100, 0x100}, {0x200, 0x100}, {0x300, 0x10}}},
        {am::kA24NonPrivBlt, Width::D16, 0x2, 0x10, {{0x2, 0x10}}},
        {am::kA24NonPrivBlt, Width::D8, 0x1FF, 0x2, {{0x1FF, 1}, {0x200, 1}}},
        {am::kA24SuperMblt, Width::D64, 0x400, 0x1000 - 0x400, {{0x400, 0x400}, {0x800, 0x800}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        bus.clear_log();
        const auto data = pattern(c.size, 9);
        ASSERT_TRUE(cpu.write_block(c.am, 0x10'0000 + c.offset, c.beat, data).ok());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), mem->bytes().begin() + static_cast<long>(c.offset)));
        std::vector<std::byte> back(c.size);
        const Result r = cpu.read_block(c.am, 0x10'0000 + c.offset, c.beat, back);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.bytes, c.size);
        EXPECT_EQ(back, data);
        const auto log = bus.log();
        ASSERT_EQ(log.size(), 2 * c.bursts.size());
        for (size_t i = 0; i < c.bursts.size(); ++i) {
            EXPECT_EQ(log[i].kind, CycleKind::Block);
            EXPECT_EQ(log[i].direction, Direction::Write);
            EXPECT_EQ(log[i].address, 0x10'0000 + c.bursts[i].first);
            EXPECT_EQ(log[i].size, c.bursts[i].second);
            EXPECT_EQ(log[i].width, c.beat);
            EXPECT_EQ(log[i].am, c.am);
        }
    }
    std::vector<std::byte> odd(6);
    EXPECT_EQ(cpu.read_block(am::kA24NonPrivBlt, 0x10'0000, Width::D32, odd).status, Status::Illegal);
    EXPECT_EQ(cpu.read_block(am::kA24NonPrivBlt, 0x10'0002, Width::D32, std::span(odd).first(4)).status,
              Status::Illegal);
    EXPECT_EQ(cpu.read_block(am::kA24NonPrivData, 0x10'0000, Width::D32, std::span(odd).first(4)).status,
              Status::Illegal);
}

TEST_F(Transfers, ABlockRunningOffTheBoardStopsWithABusErrorAtThatOffset) {
    std::vector<std::byte> buf(0x200, std::byte{0});
    const Result r = cpu.read_block(am::kA24NonPrivBlt, 0x10'0F00, Width::D32, buf);
    EXPECT_EQ(r.status, Status::BusError);
    EXPECT_TRUE(r.bus_timer);
    EXPECT_EQ(r.bytes, 0x100u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 0x100, mem->bytes().begin() + 0xF00));
    EXPECT_TRUE(std::all_of(buf.begin() + 0x100, buf.end(), [](std::byte b) { return b == std::byte{0xFF}; }));
    const auto log = bus.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].address, 0x10'1000u);
    EXPECT_EQ(log[1].status, Status::BusError);
    EXPECT_EQ(log[1].timeout, bus.bus_timeout());
}

TEST_F(Transfers, TwoEdgeTransfersDecodeInTheSpaceTheyName) {
    MemoryOptions o;
    o.ams = AmSet::of(Space::A64) | AmSet{am::kTwoEdge6U};
    auto far = board(Space::A64, 0x1234'0000'0000'0000, 0x1000, o);
    const auto data = pattern(0x900, 3);
    ASSERT_TRUE(cpu.write_block(am::kTwoEdge6U, 0x1234'0000'0000'0100, Width::D64, data, Space::A64).ok());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), far->bytes().begin() + 0x100));
    std::vector<std::byte> buf(8);
    EXPECT_EQ(cpu.read_block(am::kTwoEdge6U, 0x1234'0000'0000'0100, Width::D64, buf, Space::A32).status,
              Status::Illegal);  // A32 cannot hold the address
    EXPECT_EQ(cpu.read_block(am::kTwoEdge6U, 0x100, Width::D64, buf, Space::A24).status, Status::Illegal);
    ASSERT_TRUE(cpu.read(am::kA64Mblt, 0x1234'0000'0000'0100, buf).ok());
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));
}

}  // namespace
}  // namespace tarnwick::sim::vme::testing

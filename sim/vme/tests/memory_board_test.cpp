/*
 * Checks a memory board from two sides: through bus cycles issued by a Master, and through its own
 * storage, reached by peek or by mapping its file descriptor. Bytes are followed from the bus into
 * a mapping and back, then the tests turn to refused placements, to the range coming free when a
 * board is destroyed, and to cycles that carry an address but no data.
 */
#include <sys/mman.h>

#include "fixture.h"

namespace tarnwick::sim::vme::testing {
namespace {

class Boards : public Chassis {};

TEST_F(Boards, TheSharedMemoryFileMappedTwiceSeesTheBusesBytes) {
    auto mem = board(Space::A32, 0x100'0000, 0x3000);
    ASSERT_GE(mem->fd(), 0);
    ASSERT_GE(mem->mapped_length(), 0x3000u);
    void* p1 =
        mmap(nullptr, mem->mapped_length(), PROT_READ | PROT_WRITE, MAP_SHARED, mem->fd(), 0);
    void* p2 = mmap(nullptr, mem->mapped_length(), PROT_READ, MAP_SHARED, mem->fd(), 0);
    ASSERT_NE(p1, MAP_FAILED);
    ASSERT_NE(p2, MAP_FAILED);
    // volatile forces a real load for each check, since the bytes change through the bus or the
    // other mapping.
    auto* one = static_cast<volatile uint8_t*>(p1);
    auto* two = static_cast<volatile const uint8_t*>(p2);

    Master cpu(bus, "cpu");
    // The last longword of the board: the most significant byte 0xCA lands at 0x2FFC and 0x0D at
    // 0x2FFF.
    ASSERT_TRUE(cpu.write_value(am::kA32NonPrivData, 0x100'2FFC, 4, 0xCAFEF00D).ok());
    EXPECT_EQ(two[0x2FFC], 0xCA);
    EXPECT_EQ(two[0x2FFF], 0x0D);
    EXPECT_EQ(one[0x2FFD], 0xFE);

    one[0x10] = 0x5A;  // a process writing its mapping
    EXPECT_EQ(two[0x10], 0x5A);
    EXPECT_EQ(cpu.read_value(am::kA32NonPrivData, 0x100'0010, 1).value, 0x5Au);
    EXPECT_EQ(mem->peek(0x10, 1), 0x5Au);
    munmap(p1, mem->mapped_length());
    munmap(p2, mem->mapped_length());
}

TEST_F(Boards, BadBoardsAreRefusedAndABoardGoingAwayLeavesEmptySpace) {
    auto mem = board(Space::A24, 0x1000, 0x1000);
    EXPECT_THROW(board(Space::A24, 0x1800, 0x100), std::invalid_argument);  // overlaps
    EXPECT_THROW(board(Space::A16, 0xFFF0, 0x20), std::invalid_argument);   // past A16
    EXPECT_THROW(board(Space::A32, 0, 0), std::invalid_argument);
    // 0xFFE + 4 = 0x1002 runs two bytes past the 0x1000-byte board.
    EXPECT_THROW(mem->peek(0xFFE, 4), std::out_of_range);
    Master cpu(bus, "cpu");
    ASSERT_TRUE(cpu.read_value(am::kA24NonPrivData, 0x1000, 4).ok());
    mem.reset();
    EXPECT_EQ(cpu.read_value(am::kA24NonPrivData, 0x1000, 4).status, Status::BusError);
    auto again = board(Space::A24, 0x1800, 0x100);  // the range is free again
    EXPECT_TRUE(cpu.read_value(am::kA24NonPrivData, 0x1800, 4).ok());
}

TEST_F(Boards, AddressOnlyCyclesNeedASlaveThatDecodesTheAddress) {
    MemoryOptions locks;
    // Adds the lock codes to the set; the ordinary A32 codes remain in it, as the first cycle
    // below shows.
    locks.ams = AmSet::of(Space::A32, {.lock = true});
    auto mem = board(Space::A32, 0x4000, 0x100, locks);
    Master cpu(bus, "cpu");
    EXPECT_TRUE(cpu.address_only(am::kA32NonPrivData, 0x4000).ok());
    EXPECT_TRUE(cpu.address_only(am::kA32Lock, 0x40FC).ok());
    const Result miss = cpu.address_only(am::kA32NonPrivData, 0x4100);
    EXPECT_EQ(miss.status, Status::BusError);
    EXPECT_TRUE(miss.bus_timer);
    EXPECT_EQ(cpu.address_only(am::kA32NonPrivBlt, 0x4000).status, Status::Illegal);
    const auto log = bus.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].kind, CycleKind::AddressOnly);
    EXPECT_EQ(log[1].am, am::kA32Lock);
    EXPECT_EQ(log[1].size, 0u);
}

}  // namespace
}  // namespace tarnwick::sim::vme::testing

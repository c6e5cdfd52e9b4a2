#include <sys/mman.h>

#include "fixture.h"

namespace tarnwick::sim::vme::testing {
namespace {

class Boards : public Chassis {};

// The board's pages mapped side by side from their descriptors, as another
// process maps them.
struct PagesView {
    PagesView(SharedMemory& memory, uint64_t length, int prot) : length(length) {
        auto pages = memory.share(0, length, (prot & PROT_WRITE) == 0);
        if (!pages) return;
        base = static_cast<std::byte*>(mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        for (size_t i = 0; i < pages->size(); ++i)
            mmap(base + i * memory.page_size(), memory.page_size(), prot, MAP_SHARED | MAP_FIXED, (*pages)[i].get(), 0);
    }
    ~PagesView() {
        if (base) munmap(base, length);
    }
    uint64_t length;
    std::byte* base = nullptr;
};

TEST_F(Boards, TheSharedPagesMappedTwiceSeeTheBusesBytes) {
    auto mem = board(Space::A32, 0x100'0000, 0x3000);
    PagesView writable(mem->memory(), 0x3000, PROT_READ | PROT_WRITE);
    PagesView readable(mem->memory(), 0x3000, PROT_READ);
    ASSERT_NE(writable.base, nullptr);
    ASSERT_NE(readable.base, nullptr);
    auto* one = reinterpret_cast<volatile uint8_t*>(writable.base);
    auto* two = reinterpret_cast<volatile const uint8_t*>(readable.base);

    Master cpu(bus, "cpu");
    ASSERT_TRUE(cpu.write_value(am::kA32NonPrivData, 0x100'2FFC, 4, 0xCAFEF00D).ok());
    EXPECT_EQ(two[0x2FFC], 0xCA);
    EXPECT_EQ(two[0x2FFF], 0x0D);
    EXPECT_EQ(one[0x2FFD], 0xFE);

    one[0x10] = 0x5A;  // a process writing its mapping
    EXPECT_EQ(two[0x10], 0x5A);
    EXPECT_EQ(cpu.read_value(am::kA32NonPrivData, 0x100'0010, 1).value, 0x5Au);
    EXPECT_EQ(mem->peek(0x10, 1), 0x5Au);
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

TEST_F(Boards, ABoardOffTheBusKeepsItsBytes) {
    auto mem = board(Space::A24, 0x1000, 0x1000);
    Master cpu(bus, "cpu");
    ASSERT_TRUE(cpu.write_value(am::kA24NonPrivData, 0x1000, 4, 0x01020304).ok());
    mem->set_present(false);
    EXPECT_FALSE(mem->present());
    EXPECT_EQ(cpu.read_value(am::kA24NonPrivData, 0x1000, 4).status, Status::BusError);
    mem->set_present(true);
    EXPECT_EQ(cpu.read_value(am::kA24NonPrivData, 0x1000, 4).value, 0x01020304u);
    // A board that took its place meanwhile keeps it.
    mem->set_present(false);
    auto other = board(Space::A24, 0x1000, 0x100);
    mem->set_present(true);
    EXPECT_FALSE(mem->present());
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

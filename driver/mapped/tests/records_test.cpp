// The mapping information record's layouts, the block-move list's layouts
// and the caller's buffer in another process.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver/mapped/block_move_list.h"
#include "driver/mapped/block_moves.h"
#include "driver/mapped/caller_buffer.h"
#include "driver/mapped/caller_grant.h"
#include "driver/mapped/mapping_record.h"
#include "sim/memory/shared_memory.h"

namespace tarnwick::mapped {
namespace {

std::vector<std::uint8_t> bytes_of(std::span<const std::byte> b) {
    std::vector<std::uint8_t> out;
    for (std::byte x : b) out.push_back(std::to_integer<std::uint8_t>(x));
    return out;
}

TEST(MappingRecord, EachFieldOnlyWhenItFitsAndTheLinuxLayoutFromThirtyTwoBytes) {
    const MappingInfo info{0x1122334455667788ull, 0x99AABBCCDDEEFF00ull, 4, 3, 0x0102030405060708ull};
    struct Case {
        std::size_t room;
        std::size_t written;
    };
    const Case cases[] = {{0, 0}, {3, 0}, {4, 4}, {7, 4}, {8, 8}, {12, 12}, {16, 16}, {31, 16}, {32, 32}, {64, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        std::vector<std::byte> out(c.room, std::byte{0xEE});
        EXPECT_EQ(encode_mapping_info(info, out), c.written);
        // Nothing past what was written is touched.
        for (std::size_t i = c.written; i < c.room; ++i) EXPECT_EQ(out[i], std::byte{0xEE}) << i;
    }
    std::vector<std::byte> shortr(16);
    encode_mapping_info(info, shortr);
    EXPECT_EQ(bytes_of(shortr),
              (std::vector<std::uint8_t>{0x88, 0x77, 0x66, 0x55, 0x00, 0xFF, 0xEE, 0xDD, 4, 0, 0, 0, 3, 0, 0, 0}));
    std::vector<std::byte> linux_record(32);
    encode_mapping_info(info, linux_record);
    EXPECT_EQ(bytes_of(linux_record),
              (std::vector<std::uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0xFF, 0xEE,
                                         0xDD, 0xCC, 0xBB, 0xAA, 0x99, 4,    0,    0,    0,    3,    0,
                                         0,    0,    8,    7,    6,    5,    4,    3,    2,    1}));
}

TEST(BlockMoveList, LayoutsAreToldApartByTheHeader) {
    // The initialisers give direction, size, count, offset and buffer address, in that order.
    const std::vector<BlockMove> moves = {{false, 1, 4, 0, 0x1000}, {true, 0, 2, 2, 0x2000}};
    // Short layout: 20-byte elements, a remainder ignored.
    std::vector<std::byte> shortl = encode_short_block_moves(moves);
    ASSERT_EQ(shortl.size(), 40u);
    EXPECT_EQ(bytes_of(std::span(shortl).first(20)),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}));
    // 47 bytes hold two elements of 20, and the 7 left over are too few for a third.
    shortl.resize(47);
    BlockMoveList s = decode_block_moves(shortl);
    EXPECT_EQ(s.header_bytes, 0u);
    EXPECT_EQ(s.element_bytes, 20u);
    ASSERT_EQ(s.moves.size(), 2u);
    EXPECT_TRUE(s.moves[1].to_vme);
    EXPECT_EQ(s.moves[1].offset, 2u);
    EXPECT_EQ(s.moves[1].buffer, 0x2000u);

    // Linux layout: a 64-bit buffer address survives.
    const std::vector<BlockMove> wide = {{true, 2, 3, 8, 0x7FFF00001234ull}};
    // One move takes 32 bytes here: 8 of header, which are the magic and the element size, and one
    // element of 24.
    const std::vector<std::byte> linux_list = encode_linux_block_moves(wide);
    ASSERT_EQ(linux_list.size(), 32u);
    EXPECT_EQ(bytes_of(std::span(linux_list).first(8)), (std::vector<std::uint8_t>{'T', 'W', 'B', 'M', 24, 0, 0, 0}));
    BlockMoveList l = decode_block_moves(linux_list);
    EXPECT_EQ(l.header_bytes, 8u);
    EXPECT_EQ(l.element_bytes, 24u);
    ASSERT_EQ(l.moves.size(), 1u);
    EXPECT_EQ(l.moves[0].buffer, 0x7FFF00001234ull);
    EXPECT_EQ(l.moves[0].size, 2u);
    EXPECT_EQ(l.moves[0].count, 3u);

    // The magic with another element size is a short element (whose size
    // the moves then refuse).
    std::vector<std::byte> odd = linux_list;
    // Byte 4 holds the header's element size. With 20 there, decoding starts at byte 0 instead of
    // byte 8, so 32 bytes give one element and 12 bytes left over, and the header's size field is
    // read as the move's size.
    odd[4] = std::byte{20};
    BlockMoveList o = decode_block_moves(odd);
    EXPECT_EQ(o.element_bytes, 20u);
    ASSERT_EQ(o.moves.size(), 1u);
    EXPECT_EQ(o.moves[0].size, 20u);
}

// From 1 to 8 bytes the code is the base-two logarithm of the cycle size. A 16-byte cycle has no
// code of its own and gives 2, the same as 4 bytes, and the cap for best equals the one for d64.
TEST(BlockMoveWidth, CyclesAndCaps) {
    EXPECT_EQ(width_code_of_cycle_bytes(1), 0u);
    EXPECT_EQ(width_code_of_cycle_bytes(2), 1u);
    EXPECT_EQ(width_code_of_cycle_bytes(4), 2u);
    EXPECT_EQ(width_code_of_cycle_bytes(8), 3u);
    EXPECT_EQ(width_code_of_cycle_bytes(16), 2u);
    EXPECT_EQ(width_cap_of(grammar::TransferWidth::d8), 0u);
    EXPECT_EQ(width_cap_of(grammar::TransferWidth::d16), 1u);
    EXPECT_EQ(width_cap_of(grammar::TransferWidth::d32), 2u);
    EXPECT_EQ(width_cap_of(grammar::TransferWidth::d64), 3u);
    EXPECT_EQ(width_cap_of(grammar::TransferWidth::best), 3u);
}

TEST(BlockMoves, NoWindowStopsWithAnErrorAfterSkippedElements) {
    HostBuffer host;
    // The first element has a count of 0 and so needs no window; the second asks for one item and
    // meets the null window.
    const std::vector<BlockMove> moves = {{false, 0, 0, 0, 0}, {false, 0, 1, 0, 0x1000}};
    const BlockMoveResult r = run_block_moves(moves, nullptr, 2, grammar::TransferWidth::d32, host);
    EXPECT_EQ(r.status, platform::STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(r.processed, 1u);  // the empty element was skipped, and counts
}

// A page of our own with an unmapped page after it.
struct GuardedPage {
    GuardedPage() {
        page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // Both pages are mapped in one call and the second is then dropped, which leaves a hole
        // directly after the first. A mapping of one page could have had a neighbour, and an
        // access past its end would then succeed.
        void* p = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base = static_cast<std::byte*>(p);
        ::munmap(base + page, page);
    }
    // The constructor already released the second page, so just the first is left.
    ~GuardedPage() { ::munmap(base, page); }
    std::uint64_t address(std::size_t at = 0) const { return reinterpret_cast<std::uintptr_t>(base + at); }
    std::byte* base = nullptr;
    std::size_t page = 0;
};

TEST(ProcessBuffer, ReachesTheProcessAndRefusesWhatIsNotThere) {
    GuardedPage g;
    // The target is this very process, so what is written through its pid can be compared directly
    // with the page's memory.
    ProcessBuffer process(::getpid());
    const std::array<std::byte, 4> in{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
    ASSERT_TRUE(process.write(g.address(8), in));
    EXPECT_EQ(std::memcmp(g.base + 8, in.data(), 4), 0);
    std::array<std::byte, 4> out{};
    ASSERT_TRUE(process.read(g.address(8), out));
    EXPECT_EQ(out, in);

    struct Case {
        const char* what;
        std::uint64_t address;
        std::uint64_t length;
        bool ok;
    };
    // The second case starts two bytes before the end of the page, so half of its four bytes lie
    // in the hole and the whole range must be refused. The wrapping case starts at
    // 0xFFFFFFFFFFFFFFFE, where adding 4 gives 2. An empty range is accepted even at address 0,
    // since it touches nothing.
    const Case cases[] = {
        {"whole page", g.address(), g.page, true},
        {"runs into the hole", g.address(g.page - 2), 4, false},
        {"null", 0, 4, false},
        {"wraps", ~0ull - 1, 4, false},
        {"empty", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(process.probe(c.address, c.length), c.ok);
        // The scratch array has four bytes, so the whole page and the empty range are just probed.
        // For the others, read and write must agree with probe: a transfer that could reach only
        // part of its range counts as failed.
        if (c.length != 0 && c.length <= 4) {
            std::array<std::byte, 4> b{};
            EXPECT_EQ(process.read(c.address, std::span(b).first(c.length)), c.ok);
            EXPECT_EQ(process.write(c.address, std::span(b).first(c.length)), c.ok);
        }
    }
    // Process id 0 gives no process to reach, so even an address that is valid here is refused.
    ProcessBuffer nobody(0);
    EXPECT_FALSE(nobody.probe(g.address(), 4));
}

// A grant's pages as its first claim gets them.
std::shared_ptr<const CallerMapping> claimed(CallerMappings& grants, GrantResult& g) {
    return grants.claim(grants.grant(std::move(g.mapping)), 0, 0);
}

bool anyone(const GrantOwner&, std::uint32_t, std::int32_t) { return true; }

// A grant hands over the pages around its memory, each a one-page file, and
// nothing beside them.
TEST(CallerGrant, AGrantHandsOverItsPagesAndNothingBeside) {
    sim::SharedMemory board("board", 4 * 4096);
    const GrantOwner owner{1000, 42};
    struct Case {
        std::uint64_t offset, length;
        std::size_t pages;
        Exposure around;
    };
    const Case cases[] = {
        {4096 + 0x10, 4, 1, {0x10, 4096 - 0x14}},     // 4 bytes in a page
        {4096, 4096, 1, {0, 0}},                      // exactly a page
        {2 * 4096 - 8, 16, 2, {4096 - 8, 4096 - 8}},  // across a boundary
        {3 * 4096 + 0x100, 0xF00, 1, {0x100, 0}},     // up to the memory's end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const hal::RamView view{0, board.bytes().subspan(c.offset, c.length), &board, c.offset};
        const Exposure around = exposed_around(view, c.length);
        EXPECT_EQ(around.before, c.around.before);
        EXPECT_EQ(around.after, c.around.after);
        GrantResult g = make_grant(view, c.length, false, owner);
        ASSERT_EQ(g.status, platform::STATUS_SUCCESS);
        EXPECT_TRUE(g.mapping.pages.empty()) << "nothing handed out before a claim";
        EXPECT_EQ(g.mapping.offset, c.offset % 4096);
        EXPECT_EQ(g.mapping.length, c.length);
        EXPECT_EQ(g.mapping.owner.pid, 42);
        CallerMappings grants(&anyone);
        const auto grant = claimed(grants, g);
        ASSERT_TRUE(grant);
        ASSERT_EQ(grant->pages.size(), c.pages);
        for (std::size_t i = 0; i < c.pages; ++i) {
            struct stat st {};
            ASSERT_EQ(::fstat(grant->pages[i].get(), &st), 0);
            EXPECT_EQ(st.st_size, 4096) << "a page's file holds that page only";
            // The page shows the board's bytes at its place.
            const std::uint64_t at = (c.offset / 4096 + i) * 4096;
            board.bytes()[at + 9] = std::byte{static_cast<unsigned char>(0x40 + i)};
            void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, grant->pages[i].get(), 0);
            ASSERT_NE(p, MAP_FAILED);
            EXPECT_EQ(static_cast<unsigned char*>(p)[9], 0x40 + i);
            ::munmap(p, 4096);
        }
    }
    EXPECT_EQ(make_grant(hal::RamView{0, {}, nullptr, 0}, 4096, false, owner).status, platform::STATUS_NOT_SUPPORTED);
}

TEST(CallerGrant, ReadOnlyGrantsCannotBeMappedForWriting) {
    sim::SharedMemory board("board", 2 * 4096);
    const GrantOwner owner{1000, 42};
    struct Case {
        bool read_only;
        int prot;
        bool maps;
    };
    const Case cases[] = {
        {false, PROT_READ | PROT_WRITE, true},
        {true, PROT_READ, true},
        {true, PROT_READ | PROT_WRITE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read_only ? "read-only" : "writable");
        const hal::RamView view{0, board.bytes().subspan(4096, 4096), &board, 4096};
        GrantResult g = make_grant(view, 4096, c.read_only, owner);
        ASSERT_EQ(g.status, platform::STATUS_SUCCESS);
        EXPECT_EQ(g.mapping.read_only, c.read_only);
        CallerMappings grants(&anyone);
        const auto grant = claimed(grants, g);
        ASSERT_TRUE(grant);
        void* p = ::mmap(nullptr, 4096, c.prot, MAP_SHARED, grant->pages.at(0).get(), 0);
        EXPECT_EQ(p != MAP_FAILED, c.maps);
        if (p == MAP_FAILED) {
            EXPECT_EQ(errno, EACCES);
            continue;
        }
        const char mark = c.read_only ? 'r' : 'w';
        board.bytes()[4096 + 7] = std::byte{static_cast<unsigned char>(mark)};
        EXPECT_EQ(static_cast<char*>(p)[7], mark);
        // Nobody can cut the page under the daemon's view.
        EXPECT_NE(::ftruncate(grant->pages[0].get(), 0), 0);
        ::munmap(p, 4096);
    }
}

}  // namespace
}  // namespace tarnwick::mapped

// The region table: which program addresses reach memory, and how.
#include <gtest/gtest.h>

#include <array>

#include "engine/memory.h"
#include "run_program.h"

namespace tarnwick::kernelc {
namespace {

TEST(AddressSpace, RangesMustLieInOneRegion) {
    AddressSpace m;
    std::array<std::uint8_t, 64> data{}, tokens{};
    m.set_data(data);
    m.set_tokens(tokens);
    struct Case {
        std::uint32_t addr, len;
        bool read, write;
    } cases[] = {
        {kDataBase, 64, true, true},         {kDataBase + 63, 1, true, true},
        {kDataBase + 63, 2, false, false},   {kDataBase - 1, 2, false, false},
        {kTokenBase, 64, true, false},  // the token stream is read-only
        {kTokenBase + 10, 60, false, false}, {0, 1, false, false},
        {0xFFFFFFFF, 1, false, false},       {kDataBase, 0xFFFFFFFF, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m.readable(c.addr, c.len), c.read) << std::hex << c.addr << " " << c.len;
        EXPECT_EQ(m.writable(c.addr, c.len), c.write) << std::hex << c.addr << " " << c.len;
    }
}

TEST(AddressSpace, HeapBlocksAreSeparateAndOwned) {
    AddressSpace m;
    std::uint32_t a = m.allocate(10, 1), b = m.allocate(10, 1), c = m.allocate(3, 2);
    ASSERT_NE(a, 0u);
    EXPECT_TRUE(m.writable(a, 10));
    EXPECT_FALSE(m.readable(a, 11));  // no reach into the gap
    EXPECT_FALSE(m.readable(a + 10, 1));
    EXPECT_TRUE(m.readable(b, 10));
    EXPECT_EQ(*m.read_ptr(b + 9, 1), 0);  // zeroed
    EXPECT_EQ(m.release(c, 1), 2);        // another owner's block stays
    EXPECT_TRUE(m.readable(c, 3));
    EXPECT_EQ(m.release(a + 1, 1), 2);  // not a block start
    EXPECT_EQ(m.release(a, 1), 0);
    EXPECT_FALSE(m.readable(a, 1));
    std::uint8_t* bytes = m.write_ptr(b, 10);
    for (int i = 0; i < 10; ++i) bytes[i] = 'x';
    EXPECT_EQ(m.string_length(b), -1);  // no terminator inside the block
    bytes[4] = 0;
    EXPECT_EQ(m.string_length(b), 4);
    EXPECT_EQ(m.string_length(b + 5), -1);
}

TEST(AddressSpace, HostRegionsHonourTheirAccess) {
    AddressSpace m;
    std::array<std::uint8_t, 100> window{}, rom{};
    std::uint32_t w = m.map_host(window, true), r = m.map_host(rom, false);
    ASSERT_NE(w, 0u);
    ASSERT_NE(r, 0u);
    EXPECT_GE(w, kHostBase);
    EXPECT_TRUE(m.writable(w, 100));
    EXPECT_FALSE(m.writable(w, 101));
    EXPECT_TRUE(m.readable(r, 100));
    EXPECT_FALSE(m.writable(r, 1));
    m.write_ptr(w + 7, 1)[0] = 0x5A;
    EXPECT_EQ(window[7], 0x5A);
    EXPECT_TRUE(m.unmap_host(w));
    EXPECT_FALSE(m.readable(w, 1));
}

TEST(Heap, ProgramsSeeAllocatorResults) {
    auto o = testing::run_program(
        "int main() { char *p = malloc(8), *q = calloc(2, 4); int r;\n"
        " strcpy(p, \"abcdefg\"); printf(\"%s %d \", p, q[7]);\n"
        " r = free(p); printf(\"%d %d %d\", r, free(0), address_is_valid(p)); }");
    EXPECT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "abcdefg 0 0 1 0");
    EXPECT_EQ(testing::run_program("int main() { malloc(0); }").result.error, 93);
    // strcpy beyond the block is refused before anything is written.
    EXPECT_EQ(testing::run_program("int main() { char *p = malloc(4); strcpy(p, \"four\"); }").result.error, 88);
}

}  // namespace
}  // namespace tarnwick::kernelc

// Opening, mapping and offering by name through the daemon on the built-in
// chassis, and the mapped reads and writes the driver's block moves make.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "library/include/tarnwick.h"
#include "library/tests/rig.h"

namespace tarnwick::library::testing {
namespace {

using OpenMap = DaemonRig;

TEST_F(OpenMap, AMappedWindowIsTheBusMemoryAndItsHandleReachesItThroughTheDriver) {
    int h = 42;
    auto* window = static_cast<char*>(Map_VME_Range_by_Name(nt("V", "sEa(a000#100)t(4)").c_str(), &h));
    ASSERT_NE(window, nullptr) << std::strerror(errno);
    ASSERT_GE(h, 0);
    std::memcpy(window + 0x10, "Tarnwick", 8);
    EXPECT_EQ(master_read(0xA010, 8), "Tarnwick");
    master_write(0xA020, std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8));
    EXPECT_EQ(Mapped_D32_Read_1(h, 0x20), 0x44332211u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(Mapped_D8_Read_1(h, 0x27), 0x88u);
    EXPECT_EQ(Mapped_D16_Read_1(h, 0x24), 0x6655u);

    // The master file opened by name sees the same bytes.
    const int m = Open_VME_Range_by_Name(nt("M", "sEa(a010#8)t(4)f(B)").c_str());
    ASSERT_GE(m, 0) << std::strerror(errno);
    char got[8] = {};
    EXPECT_EQ(::pread(m, got, 8, 0), 8);
    EXPECT_EQ(std::string(got, 8), "Tarnwick");
    ::close(m);

    EXPECT_EQ(tarnwick_close_range(h), 0);
}

TEST_F(OpenMap, TheCheckoutsA16BytesMapAsPlainMemory) {
    const int m = Open_VME_Range_by_Name(nt("M", "sIa(5-6)t(1)f(B)").c_str());
    ASSERT_GE(m, 0);
    ASSERT_EQ(::pwrite(m, "\x5a\xa5", 2, 0), 2);
    ::close(m);
    int h = -1;
    auto* p = static_cast<volatile unsigned char*>(
        Map_VME_Range_by_Name(nt("V", "sIa(5-6)t(1)rNwNp(rAwA)c(DC3MS)i(D800)e(N)").c_str(), &h));
    ASSERT_NE(p, nullptr) << std::strerror(errno);
    EXPECT_EQ(p[0], 0x5A);
    EXPECT_EQ(p[1], 0xA5);
    EXPECT_EQ(Mapped_D8_Read_1(h, 1), 0xA5);
    EXPECT_EQ(tarnwick_close_range(h), 0);
}

TEST_F(OpenMap, BlockMovesOfEachWidthCountAndOffsetMoveExactlyTheirBytes) {
    int h = -1;
    ASSERT_NE(Map_VME_Range_by_Name(nt("V", "sEa(a000#1000)t(4)").c_str(), &h), nullptr);
    struct Width {
        unsigned bytes;
        bool (*write)(int, uint32_t, uint32_t, const void*);
        bool (*read)(int, uint32_t, uint32_t, void*);
    };
    const Width widths[] = {
        {1,
         [](int f, uint32_t o, uint32_t n, const void* b) {
             return Mapped_D8_Write_N(f, o, n, static_cast<const uint8_t*>(b));
         },
         [](int f, uint32_t o, uint32_t n, void* b) { return Mapped_D8_Read_N(f, o, n, static_cast<uint8_t*>(b)); }},
        {2,
         [](int f, uint32_t o, uint32_t n, const void* b) {
             return Mapped_D16_Write_N(f, o, n, static_cast<const uint16_t*>(b));
         },
         [](int f, uint32_t o, uint32_t n, void* b) { return Mapped_D16_Read_N(f, o, n, static_cast<uint16_t*>(b)); }},
        {4,
         [](int f, uint32_t o, uint32_t n, const void* b) {
             return Mapped_D32_Write_N(f, o, n, static_cast<const uint32_t*>(b));
         },
         [](int f, uint32_t o, uint32_t n, void* b) { return Mapped_D32_Read_N(f, o, n, static_cast<uint32_t*>(b)); }},
    };
    unsigned char seed = 1;
    for (const Width& w : widths)
        for (const uint32_t count : {1u, 3u, 64u})
            for (const uint32_t offset : {0u, 8u, 0x40u, 0xF00u}) {
                SCOPED_TRACE(::testing::Message() << "D" << 8 * w.bytes << " x" << count << " at " << offset);
                const std::size_t n = count * w.bytes;
                master_write(0xA000 + offset - 1, std::string(n + 2, '\0'));
                std::string pattern(n, '\0');
                std::iota(pattern.begin(), pattern.end(), static_cast<char>(seed++));
                ASSERT_TRUE(w.write(h, offset, count, pattern.data())) << std::strerror(errno);
                // Exactly these bytes, nothing before or after them.
                EXPECT_EQ(master_read(0xA000 + offset - 1, n + 2), std::string(1, '\0') + pattern + '\0');
                std::string back(n, '\0');
                ASSERT_TRUE(w.read(h, offset, count, back.data()));
                EXPECT_EQ(back, pattern);
            }
    EXPECT_FALSE(Mapped_D32_Read_N(h, 0xFFC, 2, std::vector<uint32_t>(2).data())) << "past the window";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Mapped_D64_Read_1(h, 0), ~uint64_t{0}) << "no D64 cycles through a window";
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(tarnwick_close_range(h), 0);
}

// A window capped at D16 moves a 32-bit item as two D16 cycles, all of it.
TEST_F(OpenMap, ANarrowedWidthStillMovesEveryByte) {
    int h = -1;
    ASSERT_NE(Map_VME_Range_by_Name(nt("V", "sEa(b000#100)t(2)").c_str(), &h), nullptr);
    const uint32_t words[3] = {0x04030201, 0x08070605, 0x0C0B0A09};
    ASSERT_TRUE(Mapped_D32_Write_N(h, 0, 3, words));
    EXPECT_EQ(master_read(0xB000, 12), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12));
    uint32_t back[3] = {};
    ASSERT_TRUE(Mapped_D32_Read_N(h, 0, 3, back));
    EXPECT_EQ(std::memcmp(back, words, sizeof words), 0);
    EXPECT_EQ(tarnwick_close_range(h), 0);
}

TEST_F(OpenMap, APatternTransferRunsEveryCommandOrReportsTheFailure) {
    int h = -1;
    ASSERT_NE(Map_VME_Range_by_Name(nt("V", "sEa(c000#100)t(4)").c_str(), &h), nullptr);
    uint32_t out[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    uint16_t in = 0;
    uint8_t byte = 0x99;
    const tarnwick_block_move moves[3] = {
        {TARNWICK_BLOCK_MOVE_WRITE, TARNWICK_BLOCK_MOVE_D32, 4, 0, reinterpret_cast<uintptr_t>(out)},
        {TARNWICK_BLOCK_MOVE_READ, TARNWICK_BLOCK_MOVE_D16, 1, 6, reinterpret_cast<uintptr_t>(&in)},
        {TARNWICK_BLOCK_MOVE_WRITE, TARNWICK_BLOCK_MOVE_D8, 1, 0x10, reinterpret_cast<uintptr_t>(&byte)},
    };
    EXPECT_EQ(Mapped_Pattern_Transfer(h, moves, 3), 3);
    EXPECT_EQ(in, 0x2222);
    EXPECT_EQ(master_read(0xC010, 1), "\x99");
    const tarnwick_block_move beyond[2] = {
        moves[2], {TARNWICK_BLOCK_MOVE_READ, TARNWICK_BLOCK_MOVE_D32, 2, 0xFC, reinterpret_cast<uintptr_t>(out)}};
    EXPECT_EQ(Mapped_Pattern_Transfer(h, beyond, 2), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Mapped_Pattern_Transfer(h, moves, 0), 0);
    EXPECT_EQ(tarnwick_close_range(h), 0);
}

TEST_F(OpenMap, OfferedMemoryIsSeenByTheOtherMaster) {
    int h = 42;
    tarnwick_slave_assignments a{};
    // At A32 200000h: the chassis' A32 memory board ends below it.
    auto* memory = static_cast<unsigned char*>(
        Offer_VME_Local_Memory_by_Name(nt("S", "sEcNcPp(A)t(N)a(#100)z(200000)uNuCuIe(N)").c_str(), &h, &a));
    ASSERT_NE(memory, nullptr) << std::strerror(errno);
    ASSERT_GE(h, 0);
    EXPECT_EQ(a.virtual_base_address, reinterpret_cast<uintptr_t>(memory));
    EXPECT_EQ(a.vme_high, a.vme_low + 0xFFFF);
    std::memcpy(memory + 8, "\xCA\xFE\xF0\x0D", 4);
    char where[32];
    std::snprintf(where, sizeof where, "0x%llX", static_cast<unsigned long long>(a.vme_user_offset + 8));
    EXPECT_EQ(chassis(std::string("bus read A32 ") + where), "0xCAFEF00D");
    // And the file's reads reach the same bytes.
    unsigned char got[4] = {};
    EXPECT_EQ(::pread(h, got, 4, 8), 4);
    EXPECT_EQ(std::memcmp(got, "\xCA\xFE\xF0\x0D", 4), 0);
    EXPECT_EQ(tarnwick_close_range(h), 0);
}

TEST_F(OpenMap, FailedMapsAndOffersLeaveNoHandle) {
    struct Case {
        const char* what;
        std::string name;
        int error;
    };
    for (const Case& c : {Case{"refused by the parser", nt("V", "sEa(a000#100)z"), EACCES},
                          Case{"no such root", "\\\\Nowhere\\V\\V\\sEa(a000#100)", ENOENT}}) {
        SCOPED_TRACE(c.what);
        int h = 42;
        EXPECT_EQ(Map_VME_Range_by_Name(c.name.c_str(), &h), nullptr);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(h, -1);
        h = 42;
        EXPECT_EQ(Offer_VME_Local_Memory_by_Name(c.name.c_str(), &h, nullptr), nullptr);
        EXPECT_EQ(h, -1);
    }
    int h = 42;
    EXPECT_EQ(Map_VME_Range_by_Name(nullptr, &h), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(Map_VME_Range_by_Name(nt("V", "sEa(a000#100)").c_str(), nullptr), nullptr);
    EXPECT_EQ(Open_VME_Range_by_Name(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Another machine's V drive, mounted over the network, is another file
// system: its memory cannot be mapped, so nothing is even opened there.
TEST_F(OpenMap, MappingOrOfferingOnARemoteChassisIsRefused) {
    const std::filesystem::path far = dir_ / "far";
    std::filesystem::create_directories(far / "V");
    std::filesystem::create_directories(far / "S");
    settings_->set("Roots", "\\\\Far\\V", far.string());
    int h = 42;
    EXPECT_EQ(Map_VME_Range_by_Name("\\\\Far\\V\\V\\sEa(a000#100)t(4)", &h), nullptr);
    EXPECT_EQ(errno, EREMOTE);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(Offer_VME_Local_Memory_by_Name((far / "S" / "sEa(#100)").c_str(), &h, nullptr), nullptr);
    EXPECT_EQ(errno, EREMOTE);
    EXPECT_EQ(h, -1);
    // The local V drive by its plain path is the local chassis.
    void* p = Map_VME_Range_by_Name(vpath("V", "sEa(a000#100)t(4)").c_str(), &h);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(tarnwick_close_range(h), 0);
}

TEST_F(OpenMap, AUserKeyNamesTheResourceItStandsFor) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a system-owned settings file";
    settings_->set("UserKeys", "Window", nt("V", "sEa(a000#100)t(4)"));
    int h = -1;
    auto* window = static_cast<char*>(Map_VME_Range_by_Name("Window", &h));
    ASSERT_NE(window, nullptr) << std::strerror(errno);
    master_write(0xA030, "key!");
    EXPECT_EQ(std::string(window + 0x30, 4), "key!");
    EXPECT_EQ(tarnwick_close_range(h), 0);
}

}  // namespace
}  // namespace tarnwick::library::testing

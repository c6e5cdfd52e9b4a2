#include "driver/backends/common/copy_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tarnwick::backends {
namespace {

// A window over plain memory that keeps every access, so tests can see both
// what reached the VME side and which unit sizes the engine used.
class MemoryWindow : public WindowAccess {
public:
    // Compared as a whole, so a test can match address, unit size, direction and order of a
    // complete log at once.
    struct Access {
        std::uint64_t address;
        unsigned size;
        bool write;
        bool operator==(const Access&) const = default;
    };

    // The fill value stands out from the round-trip data, so bytes the engine should not touch can
    // be recognised afterwards.
    explicit MemoryWindow(std::size_t size) : bytes(size, 0xEE) {}

    std::uint8_t read8(std::uint64_t a) override { return static_cast<std::uint8_t>(get(a, 1)); }
    std::uint16_t read16(std::uint64_t a) override { return static_cast<std::uint16_t>(get(a, 2)); }
    std::uint32_t read32(std::uint64_t a) override { return static_cast<std::uint32_t>(get(a, 4)); }
    std::uint64_t read64(std::uint64_t a) override { return get(a, 8); }
    void write8(std::uint64_t a, std::uint8_t v) override { put(a, 1, v); }
    void write16(std::uint64_t a, std::uint16_t v) override { put(a, 2, v); }
    void write32(std::uint64_t a, std::uint32_t v) override { put(a, 4, v); }
    void write64(std::uint64_t a, std::uint64_t v) override { put(a, 8, v); }

    std::vector<std::uint8_t> bytes;
    std::vector<Access> log;

private:
    // Builds the value little-endian: bytes 34h 12h read as 1234h. The checked at() makes an
    // access outside the window throw and fail the test rather than pass unnoticed.
    std::uint64_t get(std::uint64_t a, unsigned n) {
        log.push_back({a, n, false});
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(bytes.at(a + i)) << (8 * i);
        return v;
    }
    void put(std::uint64_t a, unsigned n, std::uint64_t v) {
        log.push_back({a, n, true});
        for (unsigned i = 0; i < n; ++i) bytes.at(a + i) = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

using Dest = std::array<std::uint8_t, 8>;

// dest[i] is the new place of byte i. For a swapped unit of 8 at misalignment 1 the bytes sit at
// addresses 1 to 8: bytes 1 and 2 form an aligned halfword, bytes 3 to 6 an aligned longword, and
// 0 and 7 stay, which gives 0 2 1 6 5 4 3 7. Entries beyond the unit are not compared.
struct ArrangementCase {
    unsigned unit;
    unsigned misalignment;
    bool swap;
    Dest dest;
};

// Without swapping every byte keeps its address (the bridges map byte lanes
// address-invariantly); with swapping, the aligned halfwords and longwords
// inside the unit are reversed.
const ArrangementCase kArrangementCases[] = {
    {1, 0, false, {0}},
    {1, 0, true, {0}},
    {2, 0, false, {0, 1}},
    {2, 1, false, {0, 1}},
    {2, 0, true, {1, 0}},
    {2, 1, true, {0, 1}},  // straddles two halfwords: nothing to reverse
    {4, 0, false, {0, 1, 2, 3}},
    {4, 1, false, {0, 1, 2, 3}},
    {4, 2, false, {0, 1, 2, 3}},
    {4, 3, false, {0, 1, 2, 3}},
    {4, 0, true, {3, 2, 1, 0}},
    {4, 1, true, {0, 2, 1, 3}},
    {4, 2, true, {1, 0, 3, 2}},
    {4, 3, true, {0, 2, 1, 3}},
    {8, 0, false, {0, 1, 2, 3, 4, 5, 6, 7}},
    {8, 3, false, {0, 1, 2, 3, 4, 5, 6, 7}},
    {8, 6, false, {0, 1, 2, 3, 4, 5, 6, 7}},
    {8, 0, true, {3, 2, 1, 0, 7, 6, 5, 4}},
    {8, 4, true, {3, 2, 1, 0, 7, 6, 5, 4}},
    {8, 1, true, {0, 2, 1, 6, 5, 4, 3, 7}},
    {8, 5, true, {0, 2, 1, 6, 5, 4, 3, 7}},
    {8, 2, true, {1, 0, 5, 4, 3, 2, 7, 6}},
    {8, 6, true, {1, 0, 5, 4, 3, 2, 7, 6}},
    {8, 3, true, {0, 4, 3, 2, 1, 6, 5, 7}},
    {8, 7, true, {0, 4, 3, 2, 1, 6, 5, 7}},
};

TEST(CopyEngine, ArrangementTable) {
    for (const auto& c : kArrangementCases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit << " misalignment " << c.misalignment << " swap "
                                        << c.swap);
        const Arrangement a = arrangement_for(c.unit, 0x1000 + c.misalignment, c.swap);
        ASSERT_EQ(a.unit_bytes, c.unit);
        for (unsigned i = 0; i < c.unit; ++i) EXPECT_EQ(a.dest[i], c.dest[i]) << "byte " << i;
    }
}

// Being its own inverse lets one arrangement serve reading and writing: applied twice, it restores
// the bytes.
TEST(CopyEngine, EveryArrangementIsAPermutationAndItsOwnInverse) {
    for (unsigned unit : {1u, 2u, 4u, 8u})
        for (unsigned m = 0; m < 8; ++m)
            for (bool swap : {false, true}) {
                const Arrangement a = arrangement_for(unit, m, swap);
                std::array<bool, 8> seen{};
                for (unsigned i = 0; i < unit; ++i) {
                    ASSERT_LT(a.dest[i], unit);
                    seen[a.dest[i]] = true;
                    EXPECT_EQ(a.dest[a.dest[i]], i) << unit << "/" << m << "/" << swap;
                }
                // A place left unmarked would mean two bytes went to the same one and overwrote
                // each other.
                for (unsigned i = 0; i < unit; ++i) EXPECT_TRUE(seen[i]);
            }
}

// The width index picks the largest unit: 1 to 4 stand for 1, 2, 4 and 8 bytes, and 0 also leads
// to 8-byte units.
struct PlanCase {
    std::uint64_t address;
    std::size_t count;
    unsigned width_index;
    bool unaligned;
    std::vector<std::pair<unsigned, std::size_t>> steps;  // unit bytes, units
};

TEST(CopyEngine, SplitTable) {
    const PlanCase cases[] = {
        // 7 bytes, 32-bit, address ending in 1: 1 byte, 2 bytes, one longword.
        {0x1001, 7, 3, false, {{1, 1}, {2, 1}, {4, 1}}},
        {0x1000, 16, 3, false, {{4, 4}}},
        {0x1000, 7, 3, false, {{4, 1}, {2, 1}, {1, 1}}},
        {0x1003, 2, 3, false, {{1, 1}, {1, 1}}},
        {0x1002, 1, 3, false, {{1, 1}}},
        {0x1001, 20, 0, false, {{1, 1}, {2, 1}, {4, 1}, {8, 1}, {4, 1}, {1, 1}}},
        {0x1006, 4, 4, false, {{2, 1}, {2, 1}}},
        {0x1001, 5, 1, false, {{1, 5}}},
        // Unaligned allowed: full units from the first byte, misaligned.
        {0x1001, 7, 3, true, {{4, 1}, {2, 1}, {1, 1}}},
        {0x1003, 19, 4, true, {{8, 2}, {2, 1}, {1, 1}}},
        {0x1001, 3, 2, true, {{2, 1}, {1, 1}}},
        // Width index out of range acts as the default (64-bit).
        {0x1000, 8, 9, false, {{8, 1}}},
        {0x1000, 0, 3, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << std::dec << " count " << c.count << " width "
                                        << c.width_index << " unaligned " << c.unaligned);
        const CopyPlan plan = plan_copy(c.address, c.count, {c.width_index, c.unaligned, false});
        std::vector<std::pair<unsigned, std::size_t>> got;
        std::uint64_t address = c.address;
        for (const CopyStep& s : plan.view()) {
            got.emplace_back(s.unit_bytes, s.units);
            EXPECT_EQ(s.address, address);
            if (!c.unaligned) {
                EXPECT_EQ(s.address % s.unit_bytes, 0u) << "misaligned unit";
            }
            address += s.unit_bytes * s.units;
        }
        EXPECT_EQ(got, c.steps);
        EXPECT_EQ(address, c.address + c.count);
    }
}

TEST(CopyEngine, MovesThroughTheWindowUnitByUnitAsPlanned) {
    MemoryWindow window(64);
    std::vector<std::uint8_t> buffer(7);
    // Seven bytes from address 9 take one byte at 9, a halfword at 10 and a longword at 12, ending
    // at 15.
    EXPECT_EQ(copy_from_window(window, 9, buffer, {3, false, false}), 7u);
    const std::vector<MemoryWindow::Access> expected{{9, 1, false}, {10, 2, false}, {12, 4, false}};
    EXPECT_EQ(window.log, expected);
}

// Every alignment, length 1 to 16, every width, both flags: a write followed
// by a read of the same bytes gives them back, no byte outside the range is
// touched, and without swapping each byte lands at its own VME address.
TEST(CopyEngine, WriteThenReadRoundTripsAtEveryAlignmentAndLength) {
    for (unsigned width = 0; width <= 4; ++width)
        for (bool unaligned : {false, true})
            for (bool swap : {false, true})
                for (unsigned offset = 0; offset < 8; ++offset)
                    for (std::size_t length = 1; length <= 16; ++length) {
                        SCOPED_TRACE(testing::Message() << "width " << width << " unaligned " << unaligned << " swap "
                                                        << swap << " offset " << offset << " length " << length);
                        MemoryWindow window(48);
                        const std::uint64_t at = 16 + offset;
                        std::vector<std::uint8_t> data(length);
                        std::iota(data.begin(), data.end(), std::uint8_t{0x41});
                        const CopyOptions options{width, unaligned, swap};
                        ASSERT_EQ(copy_to_window(window, at, data, options), length);
                        for (std::size_t i = 0; i < window.bytes.size(); ++i) {
                            if (i < at || i >= at + length) {
                                ASSERT_EQ(window.bytes[i], 0xEE) << i;
                            }
                        }
                        if (!swap) {
                            for (std::size_t i = 0; i < length; ++i) {
                                ASSERT_EQ(window.bytes[at + i], data[i]) << "byte " << i;
                            }
                        }
                        std::vector<std::uint8_t> back(length);
                        ASSERT_EQ(copy_from_window(window, at, back, options), length);
                        ASSERT_EQ(back, data);
                    }
}

TEST(CopyEngine, SwapTurnsBigEndianValuesIntoHostOrder) {
    MemoryWindow window(16);
    const std::uint8_t big_endian[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    std::copy(std::begin(big_endian), std::end(big_endian), window.bytes.begin());

    std::uint16_t halfwords[4];
    std::vector<std::uint8_t> buffer(8);
    ASSERT_EQ(copy_from_window(window, 0, buffer, {2, false, true}), 8u);
    // The pair is joined low byte first, as a little-endian host would: 12h 34h in the window
    // arrives as 34h 12h and reads as 1234h.
    for (int i = 0; i < 4; ++i) halfwords[i] = static_cast<std::uint16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8);
    EXPECT_EQ(halfwords[0], 0x1234);
    EXPECT_EQ(halfwords[3], 0xDEF0);

    ASSERT_EQ(copy_from_window(window, 0, buffer, {3, false, true}), 8u);
    // The top byte is widened first so that its shift by 24 is done unsigned.
    const std::uint32_t low = buffer[0] | buffer[1] << 8 | buffer[2] << 16 | std::uint32_t{buffer[3]} << 24;
    EXPECT_EQ(low, 0x12345678u);

    // A 16-bit unit at an odd address spans two halfwords: nothing is swapped
    // with or without swap mode.
    for (bool swap : {false, true}) {
        std::vector<std::uint8_t> two(2);
        // Unaligned units must be allowed here, otherwise the copy would be split into two single
        // bytes and no unit would straddle the halfwords.
        ASSERT_EQ(copy_from_window(window, 1, two, {2, true, swap}), 2u);
        EXPECT_EQ(two, (std::vector<std::uint8_t>{0x34, 0x56})) << "swap " << swap;
    }
}

TEST(CopyEngine, PieceWithDirectionStopsAtTheBuffer) {
    MemoryWindow window(32);
    std::vector<std::uint8_t> buffer{1, 2, 3, 4};
    // Ten bytes are asked for but the buffer holds four, so four are copied and reported.
    EXPECT_EQ(copy_piece(window, 4, buffer, 10, {3, false, false}, CopyDirection::ToWindow), 4u);
    std::vector<std::uint8_t> back(4);
    EXPECT_EQ(copy_piece(window, 4, back, 4, {3, false, false}, CopyDirection::FromWindow), 4u);
    EXPECT_EQ(back, buffer);
}

}  // namespace
}  // namespace tarnwick::backends

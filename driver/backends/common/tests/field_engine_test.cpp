#include "driver/backends/common/field_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarnwick::backends {
namespace {

// Registers that keep what was written, except where a test sets what they
// read; every access is logged.
class FakeRegisters : public RegisterHardware {
public:
    std::uint32_t read_register(std::uint32_t offset) override {
        ++reads;
        return values[offset];
    }
    void write_register(std::uint32_t offset, std::uint32_t value) override { writes.push_back({offset, value}); }
    std::map<std::uint32_t, std::uint32_t> values;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    int reads = 0;
};

// The numbers are row indexes into kFields, so the two must keep the same order. They start at 1
// because row 0 is the empty entry. kFieldCount equals the last number, 7, which makes kFieldCount
// + 1 the first number past the table.
enum : std::uint32_t { kMode = 1, kSpeed, kBusy, kBusyClear, kGo, kLoad, kId, kFieldCount = kId };

// A small bridge: a control register at 0 with two read/write fields, a
// status bit read through one entry and cleared through another, a command
// bit, a write-only value; an identification register at 4.
const FieldDef kFields[] = {
    {},
    {0x0, 0, 4, FieldKind::ReadWrite},        // kMode     bits 3..0
    {0x0, 4, 4, FieldKind::ReadWrite},        // kSpeed    bits 7..4
    {0x0, 8, 1, FieldKind::ReadOnly},         // kBusy     bit 8
    {0x0, 8, 1, FieldKind::WriteOneToClear},  // kBusyClear bit 8
    {0x0, 31, 1, FieldKind::Command},         // kGo       bit 31
    {0x0, 16, 4, FieldKind::WriteOnly},       // kLoad     bits 19..16
    {0x4, 0, 16, FieldKind::ReadOnly},        // kId
};

class FieldEngineTest : public testing::Test {
protected:
    FieldTable table{kFields};
    std::shared_ptr<FakeRegisters> hw = std::make_shared<FakeRegisters>();
    FieldEngine engine;
    // Members are initialised in declaration order, so table, hw and engine must stay declared
    // above id, whose initialiser uses all three.
    std::uint32_t id = engine.create_instance(table, hw);
};

TEST_F(FieldEngineTest, MasksComeFromTheFields) {
    ASSERT_EQ(table.field_count(), kFieldCount);
    ASSERT_EQ(table.register_count(), 2u);
    const RegisterMasks& control = table.masks(table.register_index(kMode));
    EXPECT_EQ(control.read_write, 0x000000FFu);
    EXPECT_EQ(control.read_only, 0x00000100u);
    // Bits 31 (kGo) and 8 (kBusyClear) drop out of the pending word once written: 0x80000000 |
    // 0x00000100 gives the inverted mask. The write-only kLoad bits are kept.
    EXPECT_EQ(control.keep_after_write, ~0x80000100u);
    EXPECT_EQ(control.set_after_write, 0u);
    const RegisterMasks& ident = table.masks(table.register_index(kId));
    EXPECT_EQ(ident.read_only, 0xFFFFu);
    EXPECT_EQ(ident.keep_after_write, 0xFFFFFFFFu);
}

TEST_F(FieldEngineTest, ReadShiftsAndMasksAndRefreshesTheImage) {
    // The upper half is all ones to show what gets filtered. Bits 31 and 19..16 belong to fields
    // that cannot be read and the others there to no field, so last_read keeps 0x1A5. Bit 8 is
    // read-only and drops out of pending, which leaves 0xA5.
    hw->values[0x0] = 0xFFFF01A5;
    EXPECT_EQ(engine.read_field(id, kMode), 0x5u);
    EXPECT_EQ(engine.read_field(id, kSpeed), 0xAu);
    EXPECT_EQ(engine.read_field(id, kBusy), 1u);
    const auto pair = engine.image_of(id, kMode);
    EXPECT_EQ(pair.last_read, 0x000001A5u);  // only described, readable bits
    EXPECT_EQ(pair.pending, 0x000000A5u);    // only read/write bits
    hw->values[0x4] = 0xABCD1234;
    EXPECT_EQ(engine.read_field(id, kId), 0x1234u);
}

TEST_F(FieldEngineTest, WriteKeepsTheOtherFieldsOfTheRegister) {
    hw->values[0x0] = 0x000000A5;
    engine.read_field(id, kMode);
    // The read above loaded pending with 0xA5. 0x13 is cut to 3 and replaces bits 7..4, so the
    // word sent is 0x35 with kMode still 5. Without that read the kMode bits would not have come
    // from the hardware.
    ASSERT_TRUE(engine.write_field(id, kSpeed, 0x13));  // masked to 4 bits
    ASSERT_EQ(hw->writes.size(), 1u);
    EXPECT_EQ(hw->writes[0], std::make_pair(0x0u, 0x00000035u));
}

// A cleared status bit or a started command is sent once: a later write to
// another field of the same register does not repeat it.  A plain
// write-only value stays pending and goes out again.
TEST_F(FieldEngineTest, ClearAndCommandBitsAreWrittenOnce) {
    struct Case {
        std::uint32_t field;
        std::uint32_t bit;
        bool repeated;
    };
    const Case cases[] = {
        {kBusyClear, 0x00000100u, false},
        {kGo, 0x80000000u, false},
        {kLoad, 0x00090000u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // A new engine and register block per case keep a pending value such as kLoad's from
        // leaking into the next one.
        FieldEngine e;
        auto regs = std::make_shared<FakeRegisters>();
        const auto n = e.create_instance(table, regs);
        ASSERT_TRUE(e.write_field(n, c.field, c.field == kLoad ? 9 : 1));
        ASSERT_TRUE(e.write_field(n, kMode, 2));
        ASSERT_EQ(regs->writes.size(), 2u);
        // The first write must carry the bit under test. The second is caused by kMode alone, so
        // the bit appears there only if it stayed pending.
        EXPECT_EQ(regs->writes[0].second & c.bit, c.bit);
        EXPECT_EQ(regs->writes[1].second & c.bit, c.repeated ? c.bit : 0u);
        EXPECT_EQ(regs->writes[1].second & 0xF, 2u);
    }
}

// Writing a read-only field succeeds but sends nothing: the value lands in last_read, here bit 8
// as 0x100, and pending stays 0 so that no later write can carry it.
TEST_F(FieldEngineTest, ReadOnlyWriteTouchesOnlyTheImage) {
    ASSERT_TRUE(engine.write_field(id, kBusy, 1));
    EXPECT_TRUE(hw->writes.empty());
    EXPECT_EQ(engine.image_of(id, kBusy).last_read, 0x100u);
    EXPECT_EQ(engine.image_of(id, kBusy).pending, 0u);
}

// Field numbers 0 and 8 and unknown instance ids are refused with 0 or false before any register
// access, which the read and write counts confirm.
TEST_F(FieldEngineTest, BadNumbersAndMissingHardwareTouchNothing) {
    EXPECT_EQ(engine.read_field(id, 0), 0u);
    EXPECT_EQ(engine.read_field(id, kFieldCount + 1), 0u);
    EXPECT_FALSE(engine.write_field(id, 0, 1));
    EXPECT_FALSE(engine.write_field(id, kFieldCount + 1, 1));
    EXPECT_EQ(engine.read_field(0, kMode), 0u);
    EXPECT_EQ(engine.read_field(id + 1, kMode), 0u);
    EXPECT_FALSE(engine.write_field(id + 7, kMode, 1));

    // An instance without hardware still gets a nonzero id, so creation alone does not tell a
    // caller that accesses will work; the read gives 0 and the write gives false.
    const auto bare = engine.create_instance(table, nullptr);
    EXPECT_NE(bare, 0u);
    EXPECT_EQ(engine.read_field(bare, kMode), 0u);
    EXPECT_FALSE(engine.write_field(bare, kMode, 1));

    EXPECT_EQ(hw->reads, 0);
    EXPECT_TRUE(hw->writes.empty());

    ASSERT_TRUE(engine.destroy_instance(id));
    EXPECT_FALSE(engine.destroy_instance(id));
    // A nonzero register value makes the next check meaningful: a read that still reached the
    // hardware would return 0xF instead of 0.
    hw->values[0x0] = 0xF;
    EXPECT_EQ(engine.read_field(id, kMode), 0u);
    EXPECT_EQ(hw->reads, 0);
}

TEST_F(FieldEngineTest, BatchSendsOneWritePerRegisterAndStopsAtZero) {
    // The image-only entries build up pending as 0x5 and then 0x105; sending kSpeed adds 0x30 and
    // writes 0x135 once. The entry after kEndOfBatch is not applied, so kMode stays 5.
    const FieldWrite list[] = {
        image_only(kMode, 5), image_only(kBusyClear, 1), send(kSpeed, 3), kEndOfBatch, send(kMode, 9),
    };
    ASSERT_TRUE(engine.apply_batch(id, list));
    ASSERT_EQ(hw->writes.size(), 1u);
    EXPECT_EQ(hw->writes[0], std::make_pair(0x0u, 0x00000135u));
    EXPECT_EQ(engine.image_of(id, kMode).pending, 0x35u);  // the clear went once

    // INT32_MIN names no field. A failing batch is not rolled back: the kMode write before the bad
    // entry has gone out, raising the count from 1 to 2, and kSpeed is not sent.
    const FieldWrite bad[] = {send(kMode, 1), {INT32_MIN, 1}, send(kSpeed, 1)};
    EXPECT_FALSE(engine.apply_batch(id, bad));
    EXPECT_EQ(hw->writes.size(), 2u);  // stopped at the bad entry
}

// Writers of different fields of one register share its pending word; none
// may lose another's field.
TEST(FieldEngineThreads, ConcurrentWritersKeepEachOthersFields) {
    // It keeps no state, so the two threads meet only inside the engine.
    class CountingRegisters : public RegisterHardware {
    public:
        std::uint32_t read_register(std::uint32_t) override { return 0; }
        void write_register(std::uint32_t, std::uint32_t) override {}
    };
    const FieldTable table{kFields};
    FieldEngine engine;
    const auto id = engine.create_instance(table, std::make_shared<CountingRegisters>());
    constexpr std::uint32_t kRounds = 20000;
    std::thread mode([&] {
        for (std::uint32_t i = 0; i < kRounds; ++i) engine.write_field(id, kMode, i);
    });
    std::thread speed([&] {
        for (std::uint32_t i = 0; i < kRounds; ++i) engine.write_image(id, kSpeed, i + 7);
    });
    mode.join();
    speed.join();
    const auto pair = engine.image_of(id, kMode);
    // The last round is 19999, whose low four bits are 0xF; the other thread ends on 20006, whose
    // low four bits are 6. The low byte of pending must therefore be 0x6F, whichever thread
    // finishes last.
    EXPECT_EQ(pair.pending & 0xF, (kRounds - 1) & 0xF);
    EXPECT_EQ((pair.pending >> 4) & 0xF, (kRounds - 1 + 7) & 0xF);
}

TEST(FieldBatch, FaultsInBatchLists) {
    const FieldTable table{kFields};
    struct Case {
        std::vector<FieldWrite> list;
        std::optional<std::size_t> fault;
    };
    const Case cases[] = {
        {{image_only(kMode, 1), send(kSpeed, 2), kEndOfBatch}, std::nullopt},
        {{image_only(kMode, 1), image_only(kSpeed, 2), kEndOfBatch}, 0},  // never sent
        {{send(kSpeed, 2), image_only(kMode, 1)}, 1},                     // sent before, not after
        {{image_only(kMode, 1), send(kBusy, 1)}, 0},                      // a read-only write sends nothing
        {{image_only(kMode, 1), send(kId, 1), send(kGo, 1)}, std::nullopt},
        {{send(kMode, 1), send(kFieldCount + 1, 0)}, 1},      // no such field
        {{kEndOfBatch, image_only(kMode, 1)}, std::nullopt},  // after the end
    };
    for (const auto& c : cases) EXPECT_EQ(batch_fault(table, c.list), c.fault);
}

// The four bad rows are a field ending past bit 31 (4 + 30 = 34), one of zero width, a register
// offset that is not a multiple of 4, and a kind outside the enum. Each sits at row 1, since row 0
// is the empty entry.
TEST(FieldTable, RejectsFieldsThatDoNotFit) {
    const FieldDef wide[] = {{}, {0x0, 4, 30, FieldKind::ReadWrite}};
    const FieldDef empty[] = {{}, {0x0, 0, 0, FieldKind::ReadWrite}};
    const FieldDef odd[] = {{}, {0x2, 0, 8, FieldKind::ReadWrite}};
    const FieldDef kind[] = {{}, {0x0, 0, 8, static_cast<FieldKind>(9)}};
    EXPECT_THROW(FieldTable{wide}, std::invalid_argument);
    EXPECT_THROW(FieldTable{empty}, std::invalid_argument);
    EXPECT_THROW(FieldTable{odd}, std::invalid_argument);
    EXPECT_THROW(FieldTable{kind}, std::invalid_argument);
    // A full-width field is the edge case for the mask: shifting a 32-bit 1 left by 32 is
    // undefined in C++, so the mask cannot be built that way.
    const FieldDef full[] = {{}, {0x0, 0, 32, FieldKind::ReadWrite}};
    EXPECT_EQ(FieldTable{full}.masks(0).read_write, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tarnwick::backends

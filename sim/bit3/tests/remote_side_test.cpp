// The remote card seen from the far side of the bus: VME masters reaching PC
// memory through the second set of map registers, VME interrupts passed to
// the PC and acknowledged through REM_IACK, programmed interrupts both ways,
// and the bus lock the PC asks for.
#include "sim/bit3/tests/fixture.h"
#include "sim/vme/interrupter.h"

namespace tarnwick::sim::bit3::testing {
namespace {

using vme::am::kA16NonPriv;
using vme::am::kA24NonPrivData;
using vme::am::kA32NonPrivBlt;
using vme::am::kA32NonPrivData;
using vme::am::kA32NonPrivMblt;

constexpr uint32_t kCsr = 0x2020;
constexpr uint64_t kPcWindow = 0x80000000;
constexpr uint64_t kRam = 0x00400000;  // PC RAM the tests offer

uint32_t slave_word(uint64_t pc_address, bool swap = false) {
    return static_cast<uint32_t>(pc_address & reg::kMapPageMask) | (swap ? reg::kMapSwap : 0);
}

TEST_F(AdapterTest, VmeMastersReachPcMemoryThroughSlavePages) {
    vme::RemoteMaster other(bus(), "other");
    map(reg::kSlaveMapFirst + 3, slave_word(kRam));
    map(reg::kSlaveMapFirst + 4, slave_word(kRam + 0x10000, true));
    ASSERT_TRUE(other.write_value(kA32NonPrivData, kPcWindow + 0x3010, 4, 0x11223344).ok());
    EXPECT_EQ(machine().memory().read(kRam + 0x10, 4), 0x44332211u) << "VME byte n is PC byte n";
    ASSERT_TRUE(other.write_value(kA32NonPrivData, kPcWindow + 0x4010, 4, 0x11223344).ok());
    EXPECT_EQ(machine().memory().read(kRam + 0x10010, 4), 0x11223344u) << "swapped";
    // A block across the page boundary: each page through its own register.
    std::vector<std::byte> block(32);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::byte>(i);
    ASSERT_TRUE(other.write_block(kA32NonPrivBlt, kPcWindow + 0x3FF0, vme::Width::D32, block).ok());
    EXPECT_EQ(machine().memory().read(kRam + 0xFF0, 1), 0u);
    EXPECT_EQ(machine().memory().read(kRam + 0x10000, 4), 0x10111213u) << "bytes 16..19, swapped per beat";
    std::vector<std::byte> back(32);
    ASSERT_TRUE(other.read_block(kA32NonPrivBlt, kPcWindow + 0x3FF0, vme::Width::D32, back).ok());
    EXPECT_EQ(back, block);
}

TEST_F(AdapterTest, SlaveWindowRefusals) {
    vme::RemoteMaster other(bus(), "other");
    map(reg::kSlaveMapFirst, slave_word(kRam));
    // MBLT is not answered, an invalid page ends in a bus error.
    std::vector<std::byte> eight(8);
    EXPECT_FALSE(other.read_block(kA32NonPrivMblt, kPcWindow, vme::Width::D64, eight).ok());
    const vme::Result invalid = other.read_value(kA32NonPrivData, kPcWindow + 0x1000, 4);
    EXPECT_FALSE(invalid.ok());
    EXPECT_FALSE(invalid.bus_timer);
    // Without bus mastering the card cannot reach PC memory.
    set_config(0x04, config(0x04) & 0xFFFB);
    EXPECT_FALSE(other.read_value(kA32NonPrivData, kPcWindow, 4).ok());
    enable_bus_master();
    // With the cable off nothing reaches the PC: the bus timer ends the cycle.
    adapter().set_cable_connected(false);
    const vme::Result unplugged = other.read_value(kA32NonPrivData, kPcWindow, 4);
    EXPECT_FALSE(unplugged.ok());
    EXPECT_TRUE(unplugged.bus_timer);
    adapter().set_cable_connected(true);
    EXPECT_TRUE(other.read_value(kA32NonPrivData, kPcWindow, 4).ok());
}

TEST_F(AdapterTest, A24WindowCoversTheWholeSpace) {
    build("pc_window_space = A24\n", "", false);
    reset_remote();
    vme::RemoteMaster other(bus(), "other");
    map(reg::kSlaveMapFirst + 0xFFF, slave_word(kRam));
    ASSERT_TRUE(other.write_value(kA24NonPrivData, 0xFFF010, 4, 0x01020304).ok());
    EXPECT_EQ(machine().memory().read(kRam + 0x10, 4), 0x04030201u);
    EXPECT_FALSE(other.write_value(kA32NonPrivData, kPcWindow + 0xFFF010, 4, 0).ok()) << "A32 is not answered";
}

TEST_F(AdapterTest, VmeInterruptsAreAcknowledgedThroughRemIack) {
    out(reg::LOC_INT_CTRL, reg::kIntNormalEnable);
    vme::Interrupter board(bus(), vme::InterrupterOptions{"io board", 3, vme::Width::D16});
    ASSERT_TRUE(board.request(3, 0x1234));
    EXPECT_EQ(in(reg::LOC_INT_STATUS), 1u << 3);
    EXPECT_TRUE(interrupt());
    out(reg::REM_CMD1, 3);
    EXPECT_EQ(in(reg::REM_IACK, 2), 0x1234u) << "a word read runs a D16 acknowledge";
    EXPECT_FALSE(bus().irq(3));
    EXPECT_EQ(in(reg::LOC_INT_STATUS), 0);
    EXPECT_FALSE(interrupt());
    // A byte read runs a D8 acknowledge.
    ASSERT_TRUE(board.request(3, 0x1256));
    EXPECT_EQ(in(reg::REM_IACK), 0x56);
    auto log = cycles();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, vme::CycleKind::Acknowledge);
    EXPECT_EQ(log.back().width, vme::Width::D8);
    // Nobody on the level: the acknowledge ends in a bus error.
    EXPECT_EQ(in(reg::REM_IACK), 0xFF);
    EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusRemoteBusError);
}

TEST_F(AdapterTest, JumpersChooseTheLevelsThePcSees) {
    build("irq_levels = 0x84\n");
    reset_remote();
    vme::Interrupter board(bus(), vme::InterrupterOptions{"io board", 3});
    out(reg::LOC_INT_CTRL, reg::kIntNormalEnable);
    ASSERT_TRUE(board.request(3, 0x33));
    EXPECT_EQ(in(reg::LOC_INT_STATUS), 0) << "IRQ3 is not jumpered";
    EXPECT_FALSE(interrupt());
    ASSERT_TRUE(board.request(7, 0x77));
    ASSERT_TRUE(board.request(2, 0x22));
    EXPECT_EQ(in(reg::LOC_INT_STATUS), 0x84);
    EXPECT_TRUE(interrupt());
    out(reg::LOC_INT_CTRL, 0);
    EXPECT_FALSE(interrupt()) << "the normal enable gates it";
    board.withdraw();
}

TEST_F(AdapterTest, ProgrammedInterruptsBothWays) {
    vme::RemoteMaster other(bus(), "other");
    out(reg::LOC_INT_CTRL, reg::kIntNormalEnable);
    // VME side to the PC.
    ASSERT_TRUE(other.write_value(kA16NonPriv, kCsr + reg::VME_CMD, 1, reg::kVmeSendPr).ok());
    EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusPr);
    EXPECT_TRUE(interrupt());
    EXPECT_EQ(other.read_value(kA16NonPriv, kCsr + reg::VME_STATUS, 1).value, reg::kVmeReady | reg::kVmePrPending);
    out(reg::LOC_CMD1, reg::kCmd1ClearPr);
    EXPECT_EQ(in(reg::LOC_STATUS), 0);
    EXPECT_FALSE(interrupt());
    EXPECT_EQ(other.read_value(kA16NonPriv, kCsr + reg::VME_STATUS, 1).value, reg::kVmeReady);
    // A request made while the cable is off arrives when it is back.
    adapter().set_cable_connected(false);
    ASSERT_TRUE(other.write_value(kA16NonPriv, kCsr + reg::VME_CMD, 1, reg::kVmeSendPr).ok());
    EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusNoConnect);
    adapter().set_cable_connected(true);
    EXPECT_EQ(in(reg::LOC_STATUS), reg::kStatusPr);
    out(reg::LOC_CMD1, reg::kCmd1ClearPr);
    // The PC to the VME side: a 0-to-1 change of SND_PT_INT.
    out(reg::LOC_CMD1, reg::kCmd1SendPt);
    EXPECT_EQ(other.read_value(kA16NonPriv, kCsr + reg::VME_STATUS, 1).value, reg::kVmeReady | reg::kVmePt);
    EXPECT_EQ(in(reg::REM_STATUS)&reg::kRemPt, reg::kRemPt);
    ASSERT_TRUE(other.write_value(kA16NonPriv, kCsr + reg::VME_CMD, 1, reg::kVmeClearPt).ok());
    EXPECT_EQ(in(reg::REM_STATUS)&reg::kRemPt, 0);
    out(reg::LOC_CMD1, reg::kCmd1SendPt);
    EXPECT_EQ(in(reg::REM_STATUS)&reg::kRemPt, 0) << "no change, no interrupt";
    out(reg::LOC_CMD1, 0);
    out(reg::LOC_CMD1, reg::kCmd1SendPt);
    out(reg::REM_CMD1, reg::kRemClearPt);
    EXPECT_EQ(in(reg::REM_STATUS)&reg::kRemPt, 0) << "the PC clears it too";
    EXPECT_EQ(other.read_value(kA16NonPriv, kCsr + reg::VME_CARD_ID, 1).value, reg::kVmeAdapterId);
}

TEST_F(AdapterTest, LockBusHoldsOffOtherMasters) {
    vme::RemoteMaster other(bus(), "other");
    map(0, page_word(0xA000, kA32NonPrivData));
    out(reg::REM_CMD1, reg::kRemLockBus);
    EXPECT_EQ(in(reg::REM_STATUS)&reg::kRemBusLocked, reg::kRemBusLocked);
    EXPECT_FALSE(other.request_lock());
    wr(0, 4, 0x5A5A5A5A);  // our own cycles go on
    EXPECT_EQ(a32().peek(0x2000, 4), 0x5A5A5A5Au);
    EXPECT_FALSE(other.owns());
    out(reg::REM_CMD1, 0);
    EXPECT_EQ(in(reg::REM_STATUS)&reg::kRemBusLocked, 0);
    EXPECT_TRUE(other.owns()) << "the bus went to the waiting master";
    other.unlock();
}

}  // namespace
}  // namespace tarnwick::sim::bit3::testing

#include "fixture.h"

namespace tarnwick::sim::vme::testing {
namespace {

class Decode : public Chassis {};

TEST_F(Decode, EachBoardAnswersOnlyItsSpaceRangeAndCodes) {
    auto a16 = board(Space::A16, 0x0000, 0x100);
    MemoryOptions super_data;
    super_data.ams = AmSet::of(Space::A24, {.non_privileged = false, .program = false, .block = false, .mblt = false});
    auto a24 = board(Space::A24, 0x20'0000, 0x1000, super_data);
    auto a32 = board(Space::A32, 0xA000, 0x100);
    MemoryOptions user15;
    user15.ams = AmSet{0x15};
    auto user = board(Space::User, 0x1000, 0x100, user15);
    auto csr = board(Space::CrCsr, csr_slot_base(1), 0x8'0000);
    Master m(bus, "cpu");

    struct Case {
        uint8_t am;
        uint64_t address;
        Status expect;
    };
    const Case cases[] = {
        {am::kA16NonPriv, 0x10, Status::Ok},
        {am::kA16Super, 0xFC, Status::Ok},
        {am::kA16NonPriv, 0x100, Status::BusError},  // just past the board
        {am::kA24SuperData, 0x20'0000, Status::Ok},
        {am::kA24NonPrivData, 0x20'0000, Status::BusError},   // supervisory-only board
        {am::kA24SuperProgram, 0x20'0000, Status::BusError},  // data-only board
        {am::kA24SuperData, 0x0010, Status::BusError},        // A24 code at the A16 board's address
        {am::kA32NonPrivData, 0xA000, Status::Ok},
        {am::kA32SuperProgram, 0xA0FC, Status::Ok},
        {am::kA32NonPrivData, 0x0000, Status::BusError},  // nothing at A32 0
        {0x15, 0x1000, Status::Ok},
        {0x16, 0x1000, Status::BusError},  // other user code
        {am::kCrCsr, 0x8'0000, Status::Ok},
        {am::kCrCsr, 0x7'FFFC, Status::BusError},
        {0x02, 0x0, Status::Illegal},  // reserved codes
        {0x34, 0x0, Status::Illegal},
        {am::kA16NonPriv, 0x1'0000, Status::Illegal},  // beyond A16
        {am::kA24Lock, 0x20'0000, Status::Illegal},    // lock codes carry no data
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.am) << " @" << c.address);
        EXPECT_EQ(m.write_value(c.am, c.address, 4, 0x01020304).status, c.expect);
        const Result r = m.read_value(c.am, c.address, 4);
        EXPECT_EQ(r.status, c.expect);
        if (c.expect == Status::Ok) {
            EXPECT_EQ(r.value, 0x01020304u);
        }
    }
    EXPECT_EQ(a24->peek(0, 4), 0x01020304u);
    EXPECT_EQ(user->peek(0, 4), 0x01020304u);
    EXPECT_EQ(csr->peek(0, 4), 0x01020304u);
}

TEST_F(Decode, WindowsRefuseOverlapsAndBadRangesAndMoveAtomically) {
    struct Dummy : Slave {
        SlaveReply read(const SlaveAccess&, std::span<std::byte> out) override {
            std::fill(out.begin(), out.end(), std::byte{0x5A});
            return SlaveReply::ack();
        }
        SlaveReply write(const SlaveAccess&, std::span<const std::byte>) override { return SlaveReply::ack(); }
    } slave;
    SlaveWindow first(bus, slave), second(bus, slave);
    const AmSet super = AmSet::of(Space::A24, {.non_privileged = false});
    const AmSet user_mode = AmSet::of(Space::A24, {.supervisory = false});
    ASSERT_EQ(first.map({Space::A24, super, 0x1000, 0x1000}), MapError::None);

    struct Case {
        WindowPlacement placement;
        MapError expect;
    };
    const Case cases[] = {
        {{Space::A24, super, 0x1800, 0x1000}, MapError::Overlap},
        {{Space::A24, AmSet{am::kA24SuperData}, 0x0000, 0x1001}, MapError::Overlap},
        {{Space::A16, AmSet::of(Space::A16), 0xFF00, 0x200}, MapError::OutOfSpace},
        {{Space::A24, AmSet{am::kA32NonPrivData}, 0x0, 0x10}, MapError::BadCodes},
        {{Space::A24, super, 0x8000, 0}, MapError::Empty},
        {{Space::A24, AmSet{}, 0x8000, 0x10}, MapError::Empty},
        {{Space::A32, super | AmSet{am::kTwoEdge6U}, 0x1000, 0x1000}, MapError::BadCodes},
        {{Space::A24, user_mode, 0x1000, 0x1000}, MapError::None},  // same range, other codes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placement.base);
        SlaveWindow w(bus, slave);
        EXPECT_EQ(w.map(c.placement), c.expect);
        EXPECT_EQ(w.mapped(), c.expect == MapError::None);
    }

    // Moving: the old range stops answering, the new one answers; a move
    // onto an occupied range is refused and leaves the window where it was.
    Master m(bus, "cpu");
    ASSERT_EQ(second.map({Space::A24, super, 0x4000, 0x100}), MapError::None);
    EXPECT_EQ(second.map({Space::A24, super, 0x1F00, 0x200}), MapError::Overlap);
    EXPECT_TRUE(m.read_value(am::kA24SuperData, 0x4000, 1).ok());
    ASSERT_EQ(second.map({Space::A24, super, 0x9000, 0x100}), MapError::None);
    EXPECT_EQ(m.read_value(am::kA24SuperData, 0x4000, 1).status, Status::BusError);
    EXPECT_EQ(m.read_value(am::kA24SuperData, 0x9000, 1).value, 0x5Au);
    second.unmap();
    EXPECT_EQ(m.read_value(am::kA24SuperData, 0x9000, 1).status, Status::BusError);
}

TEST_F(Decode, SlaveOffsetAndAccessDescriptionReachTheSlave) {
    struct Probe : Slave {
        SlaveAccess last{};
        SlaveReply read(const SlaveAccess& a, std::span<std::byte> out) override {
            last = a;
            std::fill(out.begin(), out.end(), std::byte{0});
            return SlaveReply::ack();
        }
        SlaveReply write(const SlaveAccess& a, std::span<const std::byte>) override {
            last = a;
            return SlaveReply::ack();
        }
    } probe;
    SlaveWindow w(bus, probe);
    ASSERT_EQ(w.map({Space::A32, AmSet::of(Space::A32), 0x100'0000, 0x10000, 0x4000'0000}), MapError::None);
    Master m(bus, "cpu");
    std::array<std::byte, 3> three{};
    ASSERT_TRUE(m.read(am::kA32SuperProgram, 0x100'0021, three).ok());
    EXPECT_EQ(probe.last.offset, 0x4000'0021u);
    EXPECT_EQ(probe.last.address, 0x100'0021u);
    EXPECT_EQ(probe.last.width, Width::D32);
    EXPECT_TRUE(probe.last.unaligned);
    EXPECT_EQ(probe.last.info.privilege, Privilege::Supervisory);
    EXPECT_TRUE(probe.last.info.program);
    EXPECT_EQ(probe.last.master, m.id());
    std::array<std::byte, 64> block{};
    ASSERT_TRUE(m.write_block(am::kA32NonPrivBlt, 0x100'0040, Width::D16, block).ok());
    EXPECT_TRUE(probe.last.block);
    EXPECT_EQ(probe.last.width, Width::D16);
    EXPECT_FALSE(probe.last.read_modify_write);
    ASSERT_TRUE(m.read_modify_write(am::kA32NonPrivData, 0x100'0008, 2, [](uint64_t) { return 1; }).ok());
    EXPECT_TRUE(probe.last.read_modify_write);  // the write half, marked as part of the pair
    EXPECT_EQ(probe.last.width, Width::D16);
}

}  // namespace
// Injected faults take cycles whatever answers there: a bus error at once,
// or no answer until the bus timer; counted ones end after their cycles.
TEST_F(Decode, InjectedFaultsTakeCyclesInTheirRange) {
    auto mem = board(Space::A32, 0x1000, 0x1000);
    Master cpu(bus, "cpu");
    const uint8_t am = am::kA32NonPrivData;
    using Kind = Backplane::FaultKind;
    bus.inject_fault({Space::A32, 0x1100, 0x11FF, Kind::BusError, 2});
    bus.inject_fault({Space::A32, 0x1800, 0x1803, Kind::NoAnswer, 0});
    struct Case {
        uint64_t address;
        Status status;
        bool timer;  // ended by the bus timer
    };
    const Case cases[] = {
        {0x10FC, Status::Ok, false},        // below the range
        {0x1100, Status::BusError, false},  // the first counted fault
        {0x11FC, Status::BusError, false},  // the second
        {0x1100, Status::Ok, false},        // spent
        {0x1800, Status::BusError, true},   // unanswered, until cleared
        {0x1800, Status::BusError, true},  {0x1804, Status::Ok, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const Result r = cpu.read_value(am, c.address, 4);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bus_timer, c.timer);
    }
    EXPECT_EQ(bus.faults().size(), 1u);
    // A block transfer into the range stops there too.
    std::vector<std::byte> out(0x20);
    EXPECT_EQ(cpu.read_block(am::kA32NonPrivBlt, 0x17F0, Width::D32, out).status, Status::BusError);
    bus.clear_faults();
    EXPECT_TRUE(bus.faults().empty());
    EXPECT_TRUE(cpu.read_value(am, 0x1800, 4).ok());
}

}  // namespace tarnwick::sim::vme::testing

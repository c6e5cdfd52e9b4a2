// The bus timer on empty space, time accounting, and the cycle log.
#include "fixture.h"

namespace tarnwick::sim::vme::testing {
namespace {

class TimerAndLog : public Chassis {};

TEST_F(TimerAndLog, EmptySpaceEndsWithABusErrorAfterTheSystemControllersTimeout) {
    Master cpu(bus, "cpu");
    const Nanoseconds timeouts[] = {16us, 64us, 1024us};
    for (const Nanoseconds t : timeouts) {
        SCOPED_TRACE(t.count());
        bus.set_bus_timeout(t);
        bus.clear_log();
        const int64_t clock_before = clock.interrupt_time();
        const Nanoseconds elapsed_before = cpu.elapsed();
        const Result r = cpu.read_value(am::kA32NonPrivData, 0x0, 4);
        EXPECT_EQ(r.status, Status::BusError);
        EXPECT_TRUE(r.bus_timer);
        EXPECT_EQ(r.bus_time, t);
        EXPECT_EQ(cpu.elapsed() - elapsed_before, t);
        EXPECT_EQ(clock.interrupt_time() - clock_before, t.count() / 100);
        const auto log = bus.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].timeout, t);
        EXPECT_EQ(log[0].status, Status::BusError);
    }
    // Other kinds of cycle to nowhere use the same timer.
    bus.set_bus_timeout(32us);
    std::vector<std::byte> buf(64);
    EXPECT_EQ(cpu.read_block(am::kA32NonPrivBlt, 0x0, Width::D32, buf).bus_time, 32us);
    EXPECT_EQ(cpu.address_only(am::kA32NonPrivData, 0x0).bus_time, 32us);
    EXPECT_EQ(cpu.read_modify_write(am::kA32NonPrivData, 0x0, 4, [](uint64_t v) { return v; }).bus_time, 32us);
    EXPECT_EQ(cpu.acknowledge(3, Width::D8).bus_time, 32us);
    // With the timer switched off nothing hangs: the cycle still ends.
    bus.set_bus_timeout(0ns);
    const Result off = cpu.read_value(am::kA32NonPrivData, 0x0, 4);
    EXPECT_EQ(off.status, Status::BusError);
    EXPECT_EQ(off.bus_time, Backplane::kNoTimerFallback);
}

TEST_F(TimerAndLog, SlaveLatencyIsChargedToTheMasterAndTheClock) {
    MemoryOptions slow;
    slow.latency = 300ns;
    auto mem = board(Space::A24, 0, 0x1000, slow);
    Master cpu(bus, "cpu");
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(cpu.write_value(am::kA24NonPrivData, 4 * i, 4, i).ok());
    EXPECT_EQ(cpu.elapsed(), 3000ns);
    EXPECT_EQ(clock.interrupt_time(), 30);  // 3 us, stalled in whole microseconds
    std::vector<std::byte> buf(256);
    const Result r = cpu.read_block(am::kA24NonPrivBlt, 0, Width::D32, buf);
    EXPECT_EQ(r.bus_time, 64 * 300ns);

    bus.set_charge_clock(false);
    const int64_t before = clock.interrupt_time();
    ASSERT_TRUE(cpu.read_block(am::kA24NonPrivBlt, 0, Width::D32, buf).ok());
    EXPECT_EQ(clock.interrupt_time(), before);
}

TEST_F(TimerAndLog, TheLogRecordsEachCycleAndIsBoundedAndSwitchable) {
    auto mem = board(Space::A16, 0x0, 0x100);
    Master cpu(bus, "cpu");
    RemoteMaster remote(bus, "crate 2");
    ASSERT_TRUE(cpu.write_value(am::kA16NonPriv, 0x10, 2, 0xBEEF).ok());
    ASSERT_TRUE(remote.read_value(am::kA16Super, 0x11, 1).ok());
    ASSERT_FALSE(cpu.write_value(am::kA16NonPriv, 0x200, 4, 0x1).ok());
    ASSERT_TRUE(cpu.read_modify_write(am::kA16NonPriv, 0x10, 2, [](uint64_t v) { return v ^ 0x0100; }).ok());

    const auto log = bus.log();
    ASSERT_EQ(log.size(), 4u);
    struct Expect {
        uint32_t master;
        CycleKind kind;
        uint8_t am;
        uint64_t address;
        Width width;
        Direction dir;
        uint64_t data;
        Status status;
    };
    const Expect expect[] = {
        {cpu.id(), CycleKind::Single, am::kA16NonPriv, 0x10, Width::D16, Direction::Write, 0xBEEF, Status::Ok},
        {remote.id(), CycleKind::Single, am::kA16Super, 0x11, Width::D8, Direction::Read, 0xEF, Status::Ok},
        {cpu.id(), CycleKind::Single, am::kA16NonPriv, 0x200, Width::D32, Direction::Write, 0x1, Status::BusError},
        {cpu.id(), CycleKind::ReadModifyWrite, am::kA16NonPriv, 0x10, Width::D16, Direction::Write, 0xBEEF, Status::Ok},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].master, expect[i].master);
        EXPECT_EQ(log[i].kind, expect[i].kind);
        EXPECT_EQ(log[i].am, expect[i].am);
        EXPECT_EQ(log[i].space, Space::A16);
        EXPECT_EQ(log[i].address, expect[i].address);
        EXPECT_EQ(log[i].width, expect[i].width);
        EXPECT_EQ(log[i].direction, expect[i].dir);
        EXPECT_EQ(log[i].data, expect[i].data);
        EXPECT_EQ(log[i].status, expect[i].status);
        if (i > 0) {
            EXPECT_EQ(log[i].sequence, log[i - 1].sequence + 1);
        }
    }
    EXPECT_EQ(bus.master_name(log[1].master), "crate 2");
    EXPECT_EQ(log[2].timeout, bus.bus_timeout());
    EXPECT_EQ(log[2].time, 0);
    EXPECT_EQ(log[3].time, bus.bus_timeout().count() / 100);  // after the timer ran
    EXPECT_TRUE(log[3].wrote);
    EXPECT_EQ(log[3].written, 0xBFEFu);

    // Off: nothing recorded.  Small ring: the newest entries stay.
    bus.set_log_enabled(false);
    ASSERT_TRUE(cpu.read_value(am::kA16NonPriv, 0x10, 1).ok());
    EXPECT_EQ(bus.log().size(), 4u);
    bus.set_log_enabled(true);
    bus.set_log_capacity(3);
    EXPECT_EQ(bus.log().size(), 3u);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(cpu.write_value(am::kA16NonPriv, 0x40 + i, 1, i).ok());
    const auto ring = bus.log();
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_EQ(ring[0].address, 0x42u);
    EXPECT_EQ(ring[2].address, 0x44u);
    EXPECT_EQ(bus.log_overwritten(), 5u);
    bus.clear_log();
    EXPECT_TRUE(bus.log().empty());
}

}  // namespace
// A reader that follows the log by sequence number sees each entry once
// and learns how many the ring lost before it came back.
TEST_F(TimerAndLog, TheLogIsFollowedBySequenceNumber) {
    auto mem = board(Space::A16, 0, 0x100);
    Master cpu(bus, "cpu");
    bus.set_log_capacity(4);
    uint64_t next = bus.next_log_sequence();
    uint64_t missed = 99;
    EXPECT_TRUE(bus.log_since(next, missed).empty());
    EXPECT_EQ(missed, 0u);
    for (uint64_t a : {0, 2}) cpu.read_value(am::kA16NonPriv, a, 2);
    auto seen = bus.log_since(next, missed);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].address, 0u);
    EXPECT_EQ(seen[1].address, 2u);
    EXPECT_EQ(missed, 0u);
    next = seen.back().sequence + 1;
    for (uint64_t a = 4; a < 16; a += 2) cpu.read_value(am::kA16NonPriv, a, 2);  // six more, room for four
    seen = bus.log_since(next, missed);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(missed, 2u);
    EXPECT_EQ(seen[0].address, 8u);
    EXPECT_EQ(seen.back().sequence + 1, bus.next_log_sequence());
}

}  // namespace tarnwick::sim::vme::testing

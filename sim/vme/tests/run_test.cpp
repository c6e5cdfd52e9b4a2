// Runs of single cycles (Master::read_run, write_run) against the same
// cycles run one by one: the same result, bytes, bus time and clock, with
// the log off (where a run to plain memory is one move) and on (where it
// records every cycle).
#include <functional>

#include "sim/vme/tests/fixture.h"

namespace tarnwick::sim::vme::testing {
namespace {

struct RunCase {
    const char* what;
    MemoryOptions board;  // an A32 board at 0x1000, 0x1000 bytes, with these options
    uint64_t address;
    unsigned cycle;
    size_t length;
    std::function<void(Backplane&)> setup;
};

struct Seen {
    Result result;
    std::vector<std::byte> data, board;
    int64_t clock = 0;
    Nanoseconds elapsed{0};
    size_t logged = 0;
};

class RunTest : public Chassis {
protected:
    Seen go(const RunCase& c, bool write, bool as_run, bool log) {
        Backplane bus(clock);
        bus.set_log_enabled(log);
        MemoryOptions o = c.board;
        o.space = Space::A32;
        o.base = 0x1000;
        o.size = 0x1000;
        MemoryBoard board(bus, o);
        for (size_t i = 0; i < board.bytes().size(); ++i) board.bytes()[i] = static_cast<std::byte>(i);
        if (c.setup) c.setup(bus);
        Master m(bus, "runner");
        Seen s;
        s.data = write ? pattern(c.length) : std::vector<std::byte>(c.length);
        const int64_t start = clock.interrupt_time();
        const uint8_t am = am::kA32NonPrivData;
        if (as_run) {
            s.result = write ? m.write_run(am, c.address, c.cycle, s.data) : m.read_run(am, c.address, c.cycle, s.data);
        } else {
            for (size_t at = 0; at < c.length; at += c.cycle) {
                const auto part = std::span(s.data).subspan(at, c.cycle);
                const Result r = write ? m.write(am, c.address + at, part) : m.read(am, c.address + at, part);
                s.result.bus_time += r.bus_time;
                if (!r.ok()) {
                    s.result.status = r.status;
                    s.result.bus_timer = r.bus_timer;
                    break;
                }
                s.result.bytes += c.cycle;
            }
        }
        s.board.assign(board.bytes().begin(), board.bytes().end());
        s.clock = clock.interrupt_time() - start;
        s.elapsed = m.elapsed();
        s.logged = bus.log().size();
        return s;
    }
};

TEST_F(RunTest, ARunIsItsCyclesOneByOne) {
    const RunCase cases[] = {
        {"longwords", {}, 0x1000, 4, 0x800, nullptr},
        {"bytes and halfwords", {}, 0x1001, 1, 0x31, nullptr},
        {"halfwords", {}, 0x1002, 2, 0x40, nullptr},
        {"past the board's end", {}, 0x1F00, 4, 0x200, nullptr},
        {"a board with latency", {.latency = Nanoseconds{300}}, 0x1000, 4, 0x100, nullptr},
        {"a board that takes D16 only", {.max_width = Width::D16}, 0x1000, 4, 0x10, nullptr},
        {"a read-only board", {.read_only = true}, 0x1000, 4, 0x10, nullptr},
        {"an injected fault in the middle",
         {},
         0x1000,
         4,
         0x100,
         [](Backplane& b) {
             b.inject_fault({Space::A32, 0x1080, 0x1083, Backplane::FaultKind::NoAnswer, 1});
         }},
    };
    for (const RunCase& c : cases) {
        for (const bool write : {false, true}) {
            for (const bool log : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (write ? ", write" : ", read") + (log ? ", log on" : ", log off"));
                const Seen a = go(c, write, false, log), b = go(c, write, true, log);
                EXPECT_EQ(a.result.status, b.result.status);
                EXPECT_EQ(a.result.bytes, b.result.bytes);
                EXPECT_EQ(a.result.bus_timer, b.result.bus_timer);
                EXPECT_EQ(a.result.bus_time, b.result.bus_time);
                EXPECT_EQ(a.data, b.data);
                EXPECT_TRUE(a.board == b.board) << "the board's bytes differ";
                EXPECT_EQ(a.clock, b.clock);
                EXPECT_EQ(a.elapsed, b.elapsed);
                EXPECT_EQ(a.logged, b.logged);
            }
        }
    }
}

TEST_F(RunTest, ARunAsksForABusAnotherMasterHolds) {
    // A master parked on the bus gives way to the run as it would to a
    // single cycle; a release-on-access interrupter is released by it.
    bus.set_log_enabled(false);
    auto mem = board(Space::A32, 0x1000, 0x1000);
    Master parked(bus, "parked");
    parked.set_release(BusRelease::OnRequest);
    ASSERT_TRUE(parked.read_value(am::kA32NonPrivData, 0x1000, 4).ok());
    ASSERT_EQ(bus.bus_owner(), parked.id());
    Interrupter rora(bus,
                     {.name = "rora", .slot = 2, .width = Width::D8, .release = InterruptRelease::OnRegisterAccess});
    rora.set_release_register(Space::A32, 0x1800, 4);
    ASSERT_TRUE(rora.request(3, 0x42));
    Master m(bus, "runner");
    std::vector<std::byte> out(0x1000);
    const Result r = m.read_run(am::kA32NonPrivData, 0x1000, 4, out);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.bytes, out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), mem->bytes().begin()));
    EXPECT_FALSE(rora.pending(3));
    EXPECT_NE(bus.bus_owner(), parked.id());
}

}  // namespace
}  // namespace tarnwick::sim::vme::testing

// Runs of accesses through a mapped view of a local image (the register
// run accessors) do exactly what the same accesses made one by one do: the
// same bytes on both sides, the same bus errors in the chip's logs and on
// PCI, and with the cycle log on the same cycles.  With the log off a run
// to plain memory is served in one go; the cases also cover everything that
// has to go cycle by cycle (the end of a board, narrower cycles, block
// images, the special cycle, swapping).
#include <cstring>
#include <vector>

#include "sim/universe/tests/fixture.h"

namespace tarnwick::sim::universe::testing {
namespace {

struct RunCase {
    const char* what;
    uint32_t ctl;
    uint64_t vme;      // VME address of the image's first byte
    unsigned unit;     // bytes per access
    size_t length;     // bytes of the run
    uint64_t offset;   // of the run inside the image
    uint32_t special;  // SCYC_CTL (0: none); the address is the run's fourth longword
    Swap swap = Swap::None;
};

// What one way of making the accesses left behind.
struct Outcome {
    std::vector<std::byte> data;   // what the reads returned
    std::vector<std::byte> board;  // the A32 board's bytes after the writes
    uint32_t amerr = 0, aerr = 0, lint = 0, csr = 0;
    std::vector<vme::LogEntry> log;
};

class RunsTest : public ChassisTest {
protected:
    static constexpr uint64_t kImageSize = 0x10000;

    void program(const RunCase& c) {
        image(0, c.ctl, kWindow, kImageSize, c.vme);
        w(reg::SCYC_ADDR, static_cast<uint32_t>(kWindow + c.offset + 12));
        w(reg::SCYC_CTL, c.special);
        chip().set_master_swap(c.swap);
    }
    void fill_board() {
        auto bytes = a32().bytes();
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 7 + 3);
    }
    void clear_errors() {
        w(reg::V_AMERR, reg::kLogValid);
        w(reg::LINT_STAT, 0xFFFFFFFF);
        set_config(reg::PCI_CSR, config(reg::PCI_CSR) | 0xF9000000);
    }
    Outcome outcome(std::vector<std::byte> data) {
        Outcome o;
        o.data = std::move(data);
        o.board.assign(a32().bytes().begin(), a32().bytes().end());
        o.amerr = r(reg::V_AMERR);
        o.aerr = r(reg::VAERR);
        o.lint = r(reg::LINT_STAT);
        o.csr = config(reg::PCI_CSR) & 0xF9000000;
        o.log = bus().log();
        return o;
    }
    static std::vector<std::byte> pattern(size_t n) {
        std::vector<std::byte> p(n);
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<std::byte>(0xA0 ^ i);
        return p;
    }

    // The run's reads and then its writes, as single accesses or as runs.
    Outcome run(const RunCase& c, bool as_run, bool log, bool write) {
        program(c);
        fill_board();
        clear_errors();
        bus().set_log_enabled(log);
        bus().clear_log();
        const auto view = machine().memory().map(kWindow, kImageSize);
        std::vector<std::byte> data = write ? pattern(c.length) : std::vector<std::byte>(c.length);
        if (as_run && write) {
            view->write_run(c.offset, c.unit, data);
        } else if (as_run) {
            view->read_run(c.offset, c.unit, data);
        } else {
            for (size_t i = 0; i < c.length; i += c.unit) {
                uint64_t v = 0;
                if (write) {
                    std::memcpy(&v, data.data() + i, c.unit);
                    view->write(c.offset + i, c.unit, v);
                } else {
                    v = view->read(c.offset + i, c.unit);
                    std::memcpy(data.data() + i, &v, c.unit);
                }
            }
        }
        Outcome o = outcome(std::move(data));
        bus().set_log_enabled(true);
        return o;
    }
};

void expect_same(const Outcome& a, const Outcome& b, bool logs) {
    EXPECT_EQ(a.data, b.data);
    EXPECT_TRUE(a.board == b.board) << "the board's bytes differ";
    EXPECT_EQ(a.amerr, b.amerr);
    EXPECT_EQ(a.aerr, b.aerr);
    EXPECT_EQ(a.lint, b.lint);
    EXPECT_EQ(a.csr, b.csr);
    if (!logs) return;
    ASSERT_EQ(a.log.size(), b.log.size());
    for (size_t i = 0; i < a.log.size(); ++i) {
        SCOPED_TRACE(i);
        const vme::LogEntry &x = a.log[i], &y = b.log[i];
        EXPECT_EQ(x.time - a.log[0].time, y.time - b.log[0].time);
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.am, y.am);
        EXPECT_EQ(x.address, y.address);
        EXPECT_EQ(x.width, y.width);
        EXPECT_EQ(x.size, y.size);
        EXPECT_EQ(x.direction, y.direction);
        EXPECT_EQ(x.data, y.data);
        EXPECT_EQ(x.status, y.status);
        EXPECT_EQ(x.duration, y.duration);
    }
}

TEST_F(RunsTest, RunsDoWhatTheirAccessesDoOneByOne) {
    const uint32_t d32 = ctl(2, 2), d16 = ctl(2, 1), d64_block = ctl(2, 3, false, false, true);
    const RunCase cases[] = {
        {"D32 longwords inside the board", d32, 0xA000, 4, 0x1000, 0x40, 0},
        {"bytes", d32, 0xA000, 1, 0x203, 0x41, 0},
        {"halfwords", d32, 0xA000, 2, 0x200, 0x42, 0},
        {"longwords on a D16 image", d16, 0xA000, 4, 0x200, 0x40, 0},
        {"into empty space past the board's end", d32, 0x100000, 4, 0x100, 0x7F80, 0},
        {"posted writes past the board's end", ctl(2, 2, false, false, false, true), 0x100000, 4, 0x100, 0x7F80, 0},
        {"8-byte accesses on a D64 block image", d64_block, 0xA000, 8, 0x200, 0x40, 0},
        {"longwords on a D64 block image", d64_block, 0xA000, 4, 0x200, 0x40, 0},
        {"the special cycle's address inside the run", d32, 0xA000, 4, 0x100, 0x40, 2},
        {"swapped longwords", d32, 0xA000, 4, 0x100, 0x40, 0, Swap::Bytes32},
    };
    for (const RunCase& c : cases) {
        for (const bool write : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (write ? ", writes" : ", reads"));
            const Outcome one_by_one = run(c, false, true, write);
            expect_same(one_by_one, run(c, true, true, write), true);
            const Outcome fast = run(c, true, false, write);
            EXPECT_TRUE(fast.log.empty());
            expect_same(one_by_one, fast, false);
        }
    }
}

TEST_F(RunsTest, RunsOfTheCopyEngineSizeReachTheBoardWithTheLogOff) {
    // A megabyte at once: the board sees every byte, nothing is logged.
    image(0, ctl(2, 2), kWindow, 0x100000, 0x8000);
    bus().set_log_enabled(false);
    const auto view = machine().memory().map(kWindow, 0x100000);
    const std::vector<std::byte> in = pattern(0x100000);
    view->write_run(0, 4, in);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), a32().bytes().begin()));
    std::vector<std::byte> out(in.size());
    view->read_run(0, 4, out);
    EXPECT_EQ(out, in);
    EXPECT_TRUE(bus().log().empty());
    EXPECT_EQ(r(reg::V_AMERR) & reg::kLogValid, 0u);
}

}  // namespace
}  // namespace tarnwick::sim::universe::testing

// The console on its own, both sides driven from the test: the program's
// side through put and get, the client's through hand-made requests.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "driver/programs/console.h"
#include "driver/transfer/tests/test_system.h"
#include "platform/irp.h"

namespace tarnwick::programs::testing {
namespace {

using namespace platform;

struct Request {
    std::shared_ptr<Irp> irp = Irp::create();
    std::vector<std::byte> buffer;
    bool completed = false;
    explicit Request(std::size_t length) : buffer(length) {
        irp->next_location().major_function = MajorFunction::Read;
        irp->set_completion_callback([this](Irp&) { completed = true; });
    }
    std::string text() const {
        return std::string(reinterpret_cast<const char*>(buffer.data()), irp->io_status.information);
    }
};

class ConsoleTest : public ::testing::Test {
protected:
    ConsoleTest() { console.run_starting(); }
    NTSTATUS read(Request& r) { return console.read(*r.irp, {}, r.buffer); }
    NTSTATUS write(Request& r, std::string_view bytes) {
        r.buffer.assign(reinterpret_cast<const std::byte*>(bytes.data()),
                        reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
        return console.write(*r.irp, {}, r.buffer);
    }
    int put(std::string_view text) {
        return console.put(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    std::string get(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += char(console.get());
        return s;
    }

    transfer::testing::TestSystem sys;
    Console console{sys.driver};
};

TEST_F(ConsoleTest, OutputFillsPendingReadsAndTheRing) {
    console.set_wait_options(1, 0);  // output fails instead of waiting
    Request a(4), b(6);
    EXPECT_EQ(read(a), STATUS_PENDING);
    EXPECT_EQ(read(b), STATUS_PENDING);
    // Straight into the pending reads, oldest first, then the ring: 255 of
    // its 256 bytes.
    const std::string big(300, 'x');
    EXPECT_EQ(put("abcdefgh" + big), 8 + 2 + 255);
    EXPECT_TRUE(a.completed);
    EXPECT_EQ(a.text(), "abcd");
    EXPECT_TRUE(b.completed);
    EXPECT_EQ(b.text(), "efghxx");
    EXPECT_EQ(console.ring_bytes(), 255u);
    EXPECT_EQ(put("y"), -1) << "nothing more fits and no read waits";
    // A read takes the ring's bytes first and completes when full.
    Request c(100);
    EXPECT_EQ(read(c), STATUS_SUCCESS);
    EXPECT_EQ(c.text(), std::string(100, 'x'));
    int in = 0, room = 0, ring = 0;
    console.state(in, room, ring);
    EXPECT_EQ(ring, 155);
    EXPECT_EQ(in, -1);
    EXPECT_EQ(room, -1);
}

TEST_F(ConsoleTest, ReadsCompleteEarlyOnFlushInputAndEnd) {
    Request a(100), b(100), c(100);
    ASSERT_EQ(read(a), STATUS_PENDING);
    EXPECT_EQ(put("prompt> "), 8);
    EXPECT_FALSE(a.completed) << "a read waits until it is full";
    int in = 0, room = 0, ring = 0;
    console.state(in, room, ring);
    EXPECT_EQ(room, 92);
    Request w(0);
    ASSERT_EQ(write(w, "k"), STATUS_SUCCESS);
    EXPECT_EQ(get(1), "k");  // reading input completes the partly filled read
    EXPECT_TRUE(a.completed);
    EXPECT_EQ(a.text(), "prompt> ");

    ASSERT_EQ(read(b), STATUS_PENDING);
    put("flushed");
    console.flush_output();
    EXPECT_EQ(b.text(), "flushed");

    ASSERT_EQ(read(c), STATUS_PENDING);
    put("last");
    console.run_ended();
    EXPECT_TRUE(c.completed);
    EXPECT_EQ(c.text(), "last");
    // After the end: what the ring held, then the end of file.
    Request d(10);
    EXPECT_EQ(read(d), STATUS_END_OF_FILE);
    EXPECT_EQ(d.irp->io_status.information, 0u);
}

TEST_F(ConsoleTest, APromptReachesAReadWhileTheProgramWaitsForInput) {
    // The prompt went to the ring before any read came; the program then
    // waits for input.  A read completes with the prompt whichever comes
    // first, the read or the wait.
    EXPECT_EQ(put("name? "), 6);
    std::promise<void> prompted;
    Request r(100);
    r.irp->set_completion_callback([&](Irp&) { prompted.set_value(); });
    int got = 0;
    std::thread program([&] { got = console.get(); });
    ASSERT_NE(read(r), STATUS_END_OF_FILE);
    prompted.get_future().wait();
    EXPECT_EQ(r.text(), "name? ");
    Request w(0);
    ASSERT_EQ(write(w, "j"), STATUS_SUCCESS);
    program.join();
    EXPECT_EQ(got, 'j');
}

TEST_F(ConsoleTest, ReadOfAnEndedProgramGetsTheRingThenTheEnd) {
    console.set_wait_options(1, 0);
    put("tail");
    console.run_ended();
    Request a(10), b(10);
    EXPECT_EQ(read(a), STATUS_SUCCESS);
    EXPECT_EQ(a.text(), "tail");
    EXPECT_EQ(read(b), STATUS_END_OF_FILE);
    Request z(0);
    EXPECT_EQ(read(z), STATUS_SUCCESS) << "a zero-length read completes at once";
}

TEST_F(ConsoleTest, InputBehavesLikeAPipe) {
    // Writes complete once their bytes are in the 64 KB buffer; one that
    // does not fit waits and fills it as the program reads.
    Request a(0), b(0), c(0);
    EXPECT_EQ(write(a, std::string(Console::kInputRoom - 2, 'a')), STATUS_SUCCESS);
    EXPECT_EQ(write(b, "bcdef"), STATUS_PENDING);
    EXPECT_FALSE(b.completed);
    EXPECT_EQ(write(c, "g"), STATUS_PENDING) << "input stays in order behind a waiting write";
    int in = 0, room = 0, ring = 0;
    console.state(in, room, ring);
    EXPECT_EQ(in, int(Console::kInputRoom));
    EXPECT_EQ(get(Console::kInputRoom - 2), std::string(Console::kInputRoom - 2, 'a'));
    EXPECT_TRUE(b.completed);
    EXPECT_TRUE(c.completed);
    EXPECT_EQ(b.irp->io_status.information, 5u);
    EXPECT_EQ(get(6), "bcdefg");
    console.set_wait_options(0, 1);
    EXPECT_EQ(console.get(), -1) << "without waiting, no input is the end";
}

TEST_F(ConsoleTest, FlushOfInputDropsItAndCompletesWaitingWrites) {
    Request a(0), b(0);
    ASSERT_EQ(write(a, std::string(Console::kInputRoom, 'a')), STATUS_SUCCESS);
    ASSERT_EQ(write(b, "lost"), STATUS_PENDING);
    console.discard_input();
    EXPECT_TRUE(b.completed);
    EXPECT_EQ(b.irp->io_status.information, 4u);
    console.set_wait_options(0, 1);
    EXPECT_EQ(console.get(), -1);
}

TEST_F(ConsoleTest, CancelsEndsAndClose) {
    Request a(10), w(0), v(0);
    ASSERT_EQ(read(a), STATUS_PENDING);
    EXPECT_TRUE(a.irp->cancel());
    EXPECT_EQ(a.irp->io_status.status, STATUS_CANCELLED);
    EXPECT_EQ(console.pending_reads(), 0u);
    // A waiting write that got nothing in fails at the end of the run; one
    // that got part of its bytes in reports them.
    ASSERT_EQ(write(w, std::string(Console::kInputRoom + 3, 'w')), STATUS_PENDING);
    ASSERT_EQ(write(v, "v"), STATUS_PENDING);
    console.run_ended();
    EXPECT_EQ(w.irp->io_status.status, STATUS_SUCCESS);
    EXPECT_EQ(w.irp->io_status.information, Console::kInputRoom);
    EXPECT_EQ(v.irp->io_status.status, STATUS_INSUFFICIENT_RESOURCES);
    Request late(0);
    EXPECT_EQ(write(late, "x"), STATUS_INSUFFICIENT_RESOURCES) << "no program takes input now";

    console.run_starting();
    Request r(10);
    ASSERT_EQ(read(r), STATUS_PENDING);
    console.close();
    EXPECT_EQ(r.irp->io_status.status, STATUS_CANCELLED);
}

}  // namespace
}  // namespace tarnwick::programs::testing

// Master transfers through the loaded driver: requests from the I/O manager,
// the device queue's start routine, the test CPU model row.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/transfer/tests/test_system.h"

namespace tarnwick::transfer::testing {
namespace {

using namespace platform;

std::string hex_line_head(std::uint32_t address) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X:", address);
    return buf;
}

class Transfers : public ::testing::Test {
protected:
    void fill(std::uint64_t from, std::size_t n, std::uint8_t seed = 0x30) {
        for (std::size_t i = 0; i < n; ++i) sys.vme.at(from + i) = static_cast<std::uint8_t>(seed + i * 7);
    }
    std::vector<std::uint8_t> vme(std::uint64_t from, std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = sys.vme.at(from + i);
        return v;
    }
    std::shared_ptr<FileObject> open(std::string_view name) {
        std::shared_ptr<FileObject> f;
        EXPECT_EQ(sys.open_main(name, f), STATUS_SUCCESS) << name;
        return f;
    }
    TestSystem sys;
};

constexpr std::string_view kPretty = "\\M\\sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)";

TEST_F(Transfers, PrettyPrintLinesAndAReadStartingMidLine) {
    fill(0xA000, 0x100);
    auto f = open(kPretty);
    ASSERT_TRUE(f);
    std::string line0, line1, mid;
    ASSERT_EQ(sys.read(f, 81, 0, line0), STATUS_SUCCESS);
    ASSERT_EQ(line0.size(), 81u);
    EXPECT_TRUE(line0.starts_with(hex_line_head(0xA000)));
    EXPECT_EQ(line0.substr(79), "\r\n");
    ASSERT_EQ(sys.read(f, 81, 81, line1), STATUS_SUCCESS);
    EXPECT_TRUE(line1.starts_with(hex_line_head(0xA010)));
    ASSERT_EQ(sys.read(f, 40, 100, mid), STATUS_SUCCESS);
    EXPECT_EQ(mid, line1.substr(19, 40));
    // The whole file is 16 lines; the 17th is past the end.
    std::string all, past;
    ASSERT_EQ(sys.read(f, 81 * 20, 0, all), STATUS_SUCCESS);
    EXPECT_EQ(all.size(), 81u * 16);
    EXPECT_EQ(sys.read(f, 81, 81 * 16, past), STATUS_END_OF_FILE);
    // Pretty-printed files are read-only.
    EXPECT_EQ(sys.write(f, line0, 0), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(sys.said_text("Can't write in pretty printed format.  Choose another format to write."));
    sys.close(f);
}

TEST_F(Transfers, EveryFormatReadsWritesBackAndReadsAgainUnchanged) {
    const char* formats[] = {"f(B)",   "f(D1)",  "f(D1C)",   "f(D2S)", "f(D4C)",    "f(D8)",   "f(S1)",
                             "f(S1C)", "f(S2S)", "f(S4)",    "f(S8C)", "f(H1)",     "f(H2C)",  "f(H4S)",
                             "f(H8)",  "f(H1SR16)", "f(D2CR40)", "f(S4SR30)"};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        fill(0x2000, 0x40, static_cast<std::uint8_t>(0x75 + format[2]));
        const std::vector<std::uint8_t> original = vme(0x2000, 0x40);
        auto f = open(std::string("\\M\\sEa(2000#40)t(1)") + format);
        ASSERT_TRUE(f);
        std::string text;
        ASSERT_EQ(sys.read(f, 0x1000, 0, text), STATUS_SUCCESS);
        ASSERT_FALSE(text.empty());
        for (std::size_t i = 0; i < 0x40; ++i) sys.vme.at(0x2000 + i) = 0;
        std::uint64_t written = 0;
        ASSERT_EQ(sys.write(f, text, 0, &written), STATUS_SUCCESS);
        EXPECT_EQ(written, text.size());
        EXPECT_EQ(vme(0x2000, 0x40), original);
        std::string again;
        ASSERT_EQ(sys.read(f, 0x1000, 0, again), STATUS_SUCCESS);
        EXPECT_EQ(again, text);
        sys.close(f);
    }
}

TEST_F(Transfers, SeekModesAndTheRangeEnd) {
    fill(0x1000, 0x100);
    const std::vector<std::uint8_t> range = vme(0x1000, 0x100);
    auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    auto slice = [&](std::size_t from, std::size_t n) {
        return std::vector<std::uint8_t>(range.begin() + static_cast<std::ptrdiff_t>(from),
                                         range.begin() + static_cast<std::ptrdiff_t>(from + n));
    };
    struct Case {
        const char* address;
        std::int64_t offset;
        std::size_t length;
        NTSTATUS status;
        std::size_t from, count;  // expected bytes of the range
    };
    const Case cases[] = {
        {"a(1000#100)", 0x80, 0x200, STATUS_SUCCESS, 0x80, 0x80},
        {"a(1000#100)", 0x100, 0x10, STATUS_END_OF_FILE, 0, 0},
        {"a(W1000#100)", 0x180, 0x80, STATUS_SUCCESS, 0x80, 0x80},
        // After the wrap the pass still ends at the range end.
        {"a(W1000#100)", 0x180, 0x100, STATUS_SUCCESS, 0x80, 0x80},
        {"a(Z1000#100)", 0x55, 0x20, STATUS_SUCCESS, 0, 0x20},
        {"a(Z1000#100)", 0x5000, 0x200, STATUS_SUCCESS, 0, 0x100},
        // Offsets beyond 4 GB are refused whatever the seek mode.
        {"a(1000#100)", 0x100000000LL, 1, STATUS_ACCESS_DENIED, 0, 0},
        {"a(W1000#100)", 0x100000010LL, 1, STATUS_ACCESS_DENIED, 0, 0},
        {"a(Z1000#100)", 0x100000000LL, 1, STATUS_ACCESS_DENIED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " at " + std::to_string(c.offset));
        auto f = open(std::string("\\M\\sE") + c.address + "f(B)");
        ASSERT_TRUE(f);
        std::string got;
        EXPECT_EQ(sys.read(f, c.length, c.offset, got), c.status);
        EXPECT_EQ(bytes(got), slice(c.from, c.count));
        sys.close(f);
    }
}

TEST_F(Transfers, CyclesAndPermissionsOfTheDirection) {
    auto no_writes = open("\\M\\sEa(1000#10)wZ");
    std::string got;
    EXPECT_EQ(sys.write(no_writes, "abcd", 0), STATUS_ACCESS_DENIED);
    EXPECT_EQ(sys.read(no_writes, 4, 0, got), STATUS_SUCCESS);
    auto no_reads = open("\\M\\sEa(2000#10)p(rN)");
    EXPECT_EQ(sys.read(no_reads, 4, 0, got), STATUS_ACCESS_DENIED);
    EXPECT_EQ(sys.write(no_reads, "abcd", 0), STATUS_SUCCESS);
    sys.close(no_writes);
    sys.close(no_reads);
}

TEST_F(Transfers, PendingPassesResumeTheRequest) {
    fill(0x3000, 0x40);
    sys.vme.pass_limit = 16;
    auto f = open("\\M\\sEa(3000#40)f(B)");
    std::string got;
    ASSERT_EQ(sys.read(f, 0x40, 0, got), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), vme(0x3000, 0x40));
    EXPECT_EQ(sys.vme.transfers, 4);
    // Text in pieces: a hex write resumed every 16 VME bytes.
    auto h = open("\\M\\sEa(4000#40)f(H2C)");
    std::string text;
    for (int i = 0; i < 0x20; ++i) text += "  " + std::string(1, "0123456789ABCDEF"[i % 16]) + "7, ";
    std::uint64_t written = 0;
    ASSERT_EQ(sys.write(h, text, 0, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, text.size());
    for (int i = 0; i < 0x20; ++i) EXPECT_EQ(sys.vme.at(0x4000 + 2 * i), ((i % 16) << 4) | 7) << i;
    // The synchronous file's position moved with every pass.
    EXPECT_EQ(h->current_byte_offset, static_cast<std::int64_t>(text.size()));
    // Auto-zero: every request starts at the range's start, resumed passes go
    // on after what moved; the position follows the request's own offset.
    auto z = open("\\M\\sEa(Z3000#40)f(B)");
    ASSERT_EQ(sys.read(z, 0x40, 0x100, got), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), vme(0x3000, 0x40));
    EXPECT_EQ(z->current_byte_offset, 0x140);
    sys.close(z);
    sys.close(f);
    sys.close(h);
}

TEST_F(Transfers, PartialCellContinuesOnlyWhereTheLastWriteEnded) {
    auto f = open("\\M\\sEa(5000#10)f(H2C)");
    // "BE" then "EF, " right after it: one cell BEEF.
    ASSERT_EQ(sys.write(f, "BE", 0), STATUS_SUCCESS);
    ASSERT_EQ(sys.write(f, "EF, ", 2), STATUS_SUCCESS);
    EXPECT_EQ(vme(0x5000, 2), (std::vector<std::uint8_t>{0xEF, 0xBE}));
    // "12" at cell 1, then a write elsewhere: the digits are not carried.
    ASSERT_EQ(sys.write(f, "12", 6), STATUS_SUCCESS);
    ASSERT_EQ(sys.write(f, "34, ", 14), STATUS_SUCCESS);
    EXPECT_EQ(vme(0x5002, 4), (std::vector<std::uint8_t>{0x00, 0x00, 0x34, 0x00}));
    sys.close(f);
}

// Bus errors with each handling option: the status, the log line and the
// window message the service receives.
TEST_F(Transfers, BusErrorHandling) {
    struct Case {
        const char* option;
        NTSTATUS status;
        bool logged;
        bool message;
    };
    const Case cases[] = {
        {"e(N)", STATUS_SUCCESS, false, false},
        {"e(A)", STATUS_DEVICE_DATA_ERROR, false, false},
        {"e(S)", STATUS_DEVICE_DATA_ERROR, true, false},
        {"e(M1234)", STATUS_DEVICE_DATA_ERROR, false, true},
        {"e(SM77)", STATUS_DEVICE_DATA_ERROR, true, true},
    };
    const std::string log_line = "VME File I/O Bus error near VME A24 Standard 6010h during write cycle";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        sys.said.clear();
        sys.vme.bus_error_at = 0x6018;
        // The service waits for a request (as its uid, the default 0).
        std::shared_ptr<FileObject> service;
        ASSERT_EQ(sys.open_main("", service, User{0, 0, 5, 6}), STATUS_SUCCESS);
        auto wait = sys.device_control(service, dispatch::kIoctlServiceRequest, {}, dispatch::kServiceRequestSize,
                                       User{0, 0, 5, 6});
        ASSERT_EQ(wait.returned, STATUS_PENDING);
        std::uint32_t sequence = 0;
        for (int i = 0; i < 4; ++i) sequence |= std::to_integer<std::uint32_t>(wait.irp->storage[4 + i]) << (8 * i);
        EXPECT_NE(sequence, 0u);

        auto f = open(std::string("\\M\\sSa(6010#20)") + c.option);
        std::uint64_t written = 0;
        EXPECT_EQ(sys.write(f, std::string(0x20, 'x'), 0, &written), c.status);
        EXPECT_EQ(written, c.status == STATUS_SUCCESS ? 0x20u : 8u);  // bytes before the failing one count
        EXPECT_EQ(sys.said_text(log_line), c.logged);
        EXPECT_EQ(wait.irp->completed(), c.message);
        if (c.message) {
            ASSERT_EQ(wait.irp->io_status.information, dispatch::kServiceRequestSize);
            const auto& b = wait.irp->storage;
            // The whole request: cookie, the sequence number the wait got,
            // command 5 and its fields, zeros after them.
            std::vector<std::byte> expected(dispatch::kServiceRequestSize, std::byte{0});
            auto put = [&](std::size_t at, std::uint32_t v) {
                for (int i = 0; i < 4; ++i) expected[at + i] = static_cast<std::byte>(v >> (8 * i));
            };
            std::copy(b.begin(), b.begin() + 4, expected.begin());
            put(4, sequence);
            put(8, 5);
            put(12, 101);
            put(16, std::string(c.option) == "e(M1234)" ? 1234u : 77u);
            put(20, 1);
            put(24, 0x6010);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.begin()));
            auto word = [&](std::size_t at) {
                std::uint32_t v = 0;
                for (int i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(b[at + i]) << (8 * i);
                return v;
            };
            EXPECT_EQ(word(8), 5u);                         // post thread message
            EXPECT_EQ(word(12), 101u);                      // the opener's thread
            EXPECT_EQ(word(16), std::string(c.option) == "e(M1234)" ? 1234u : 77u);
            EXPECT_EQ(word(20), 1u);                        // a write
            EXPECT_EQ(word(24), 0x6010u);                   // address, low word first
            EXPECT_EQ(word(28), 0u);
        } else {
            wait.irp->cancel();
        }
        sys.close(f);
        sys.close(service);
    }
}

TEST_F(Transfers, WindowMessageWithoutAWaitingServiceIsDropped) {
    sys.vme.bus_error_at = 0x6010;
    auto f = open("\\M\\sSa(6010#10)e(M5)");
    std::string got;
    EXPECT_EQ(sys.read(f, 0x10, 0, got), STATUS_DEVICE_DATA_ERROR);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(sys.dispatch.service().queued(), 0u);
    sys.close(f);
}

}  // namespace
}  // namespace tarnwick::transfer::testing

// Master transfers through the loaded driver - requests from the I/O manager,
// the device queue's start routine, the CPU model row's Vendor_Transfer -
// checked on the far side of the bus.  The bodies run on every system a test
// binary instantiates them for (the test row, the bridge back-end).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/transfer/tests/transfer_cases.h"
#include "driver/transfer/text_format.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::transfer::testing {

// Gives uppercase digits with no prefix or padding, the form used in file names and log lines
// here: 0x12000 becomes "12000" and 5 becomes "5". Sixteen digits and the terminator fit the
// buffer.
std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
    return buf;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

Transfers::Transfers() : rig(GetParam().make()), sys(rig->system()) {}

// A failed open is recorded but does not stop the test, so a caller that depends on the file must
// check the returned pointer itself.
std::shared_ptr<platform::FileObject> Transfers::open(std::string_view name) {
    std::shared_ptr<platform::FileObject> f;
    EXPECT_EQ(sys.open_main(name, f), platform::STATUS_SUCCESS) << name;
    return f;
}

void Transfers::expect_cycles(std::uint8_t am, unsigned width, bool write) {
    const auto seen = rig->cycles();
    // A rig that cannot show bus cycles returns no list, and the check is then skipped. A rig that
    // can must show at least one cycle, since an empty list would otherwise pass the loop
    // unnoticed.
    if (!seen) return;
    ASSERT_FALSE(seen->empty());
    for (const SeenCycle& c : *seen) {
        EXPECT_EQ(c.am, am) << "at " << hex(c.address);
        EXPECT_EQ(c.width, width) << "at " << hex(c.address);
        EXPECT_EQ(c.write, write) << "at " << hex(c.address);
    }
}

// Sets the starting point for the two checks on cycles and passes. Call it just before the request
// under test; otherwise cycles from earlier requests are counted as well.
void Transfers::mark() {
    rig->clear_cycles();
    passes_at_mark_ = rig->passes();
}

void Transfers::expect_nothing_ran() {
    // Rigs without a cycle list are judged by the pass count alone, which must still equal the one
    // stored by the last mark.
    if (const auto seen = rig->cycles()) {
        EXPECT_TRUE(seen->empty());
    }
    EXPECT_EQ(rig->passes(), passes_at_mark_);
}

namespace {

using namespace platform;
using grammar::VmeSpace;

TEST_P(Transfers, PrettyPrintLinesAndAReadStartingMidLine) {
    const auto data = rig->fill_pattern(VmeSpace::a32, 0xA000, 0x100);
    auto f = open("\\M\\sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)");
    ASSERT_TRUE(f);
    mark();
    std::string line0, line1, mid;
    // A line is 81 characters for 16 bytes: the address takes columns 0 to 10, the digits follow,
    // and the line break sits at 79 and 80.
    ASSERT_EQ(sys.read(f, 81, 0, line0), STATUS_SUCCESS);
    ASSERT_EQ(line0.size(), 81u);
    EXPECT_TRUE(line0.starts_with("0x0000A000:"));
    EXPECT_EQ(line0.substr(79), "\r\n");
    // The digits are the far side's bytes.
    for (std::size_t i = 0; i < 16; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", data[i]);
        // The digits come in two groups of eight, three columns per byte. Byte 7 is at 11 + 21 =
        // 32, and byte 8 starts the second group at 37, past the separator.
        EXPECT_EQ(line0.substr(i < 8 ? 11 + 3 * i : 37 + 3 * (i - 8), 2), pair) << i;
    }
    expect_cycles(data_am(VmeSpace::a32, false), 2, false);
    ASSERT_EQ(sys.read(f, 81, 81, line1), STATUS_SUCCESS);
    EXPECT_TRUE(line1.starts_with("0x0000A010:"));
    // Offset 100 is 81 + 19, so the read begins at column 19 of the second line and must match
    // that part of the line read whole.
    ASSERT_EQ(sys.read(f, 40, 100, mid), STATUS_SUCCESS);
    EXPECT_EQ(mid, line1.substr(19, 40));
    // The whole file is 16 lines; the 17th is past the end.
    std::string all, past;
    // Asks for 20 lines, but the range of 0x100 bytes holds 256 / 16 = 16, so the read succeeds
    // with a short count instead of failing.
    ASSERT_EQ(sys.read(f, 81 * 20, 0, all), STATUS_SUCCESS);
    EXPECT_EQ(all.size(), 81u * 16);
    EXPECT_EQ(all.substr(81 * 15, 11), "0x0000A0F0:");
    // Both refusals below, the read at the end of the file and the write, have to happen before
    // any transfer starts, so the mark is set ahead of the two.
    mark();
    EXPECT_EQ(sys.read(f, 81, 81 * 16, past), STATUS_END_OF_FILE);
    // Pretty-printed files are read-only.
    EXPECT_EQ(sys.write(f, line0, 0), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(sys.said_text("Can't write in pretty printed format.  Choose another format to write."));
    expect_nothing_ran();
    EXPECT_EQ(rig->bytes(VmeSpace::a32, 0xA000, 0x100), data);
    sys.close(f);
}

// Every format at every width: the text read is the far side's bytes in
// that format, writing it back stores the same bytes, reading again gives
// the same text.
TEST_P(Transfers, EveryFormatReadsWritesBackAndReadsAgainUnchanged) {
    const char* formats[] = {"f(B)",   "f(D1)",  "f(D1C)", "f(D2S)",    "f(D4C)",    "f(D8)",
                             "f(S1)",  "f(S1C)", "f(S2S)", "f(S4)",     "f(S8C)",    "f(H1)",
                             "f(H2C)", "f(H4S)", "f(H8)",  "f(H1SR16)", "f(D2CR40)", "f(S4SR30)"};
    constexpr std::uint64_t kAt = 0x12000;
    for (unsigned width : {1u, 2u, 4u}) {
        for (const char* format : formats) {
            SCOPED_TRACE(::testing::Message() << format << " t(" << width << ")");
            const auto original =
                rig->fill_pattern(VmeSpace::a32, kAt, 0x40, static_cast<std::uint8_t>(0x75 + format[2] + width));
            auto f = open("\\M\\sEa(" + hex(kAt) + "#40)t(" + std::to_string(width) + ")" + format);
            ASSERT_TRUE(f);
            const grammar::Request* record = sys.driver.requests().find(f.get());
            ASSERT_TRUE(record && record->master());
            std::string expected(original.begin(), original.end());
            if (record->master()->format != grammar::DataFormat::binary) {
                std::vector<std::byte> out(0x1000);
                expected.assign(reinterpret_cast<const char*>(out.data()),
                                format_text(*record->master(), 0, 0, original, out));
            }
            mark();
            std::string text;
            ASSERT_EQ(sys.read(f, 0x1000, 0, text), STATUS_SUCCESS);
            EXPECT_EQ(text, expected);
            expect_cycles(data_am(VmeSpace::a32, false), width, false);
            rig->clear(VmeSpace::a32, kAt, 0x40);
            mark();
            std::uint64_t written = 0;
            ASSERT_EQ(sys.write(f, text, 0, &written), STATUS_SUCCESS);
            EXPECT_EQ(written, text.size());
            EXPECT_EQ(rig->bytes(VmeSpace::a32, kAt, 0x40), original);
            expect_cycles(data_am(VmeSpace::a32, false), width, true);
            std::string again;
            ASSERT_EQ(sys.read(f, 0x1000, 0, again), STATUS_SUCCESS);
            EXPECT_EQ(again, text);
            sys.close(f);
        }
    }
}

TEST_P(Transfers, SeekModesAndTheRangeEnd) {
    constexpr std::uint64_t kAt = 0x11000;
    const auto range = rig->fill_pattern(VmeSpace::a32, kAt, 0x100);
    auto slice = [&](std::size_t from, std::size_t n) {
        return std::vector<std::uint8_t>(range.begin() + static_cast<std::ptrdiff_t>(from),
                                         range.begin() + static_cast<std::ptrdiff_t>(from + n));
    };
    struct Case {
        const char* mode;
        std::int64_t offset;
        std::size_t length;
        NTSTATUS status;
        std::size_t from, count;  // expected bytes of the range
    };
    // With a range of 0x100 bytes, an empty mode uses the offset as it is, W takes it modulo the
    // range, so 0x180 becomes 0x80, and Z starts at 0 whatever the offset. Lengths are cut at the
    // range end: 0x200 bytes asked for at 0x80 give 0x80.
    const Case cases[] = {
        {"", 0x80, 0x200, STATUS_SUCCESS, 0x80, 0x80},
        {"", 0x100, 0x10, STATUS_END_OF_FILE, 0, 0},
        {"W", 0x180, 0x80, STATUS_SUCCESS, 0x80, 0x80},
        // After the wrap the pass still ends at the range end.
        {"W", 0x180, 0x100, STATUS_SUCCESS, 0x80, 0x80},
        {"Z", 0x55, 0x20, STATUS_SUCCESS, 0, 0x20},
        {"Z", 0x5000, 0x200, STATUS_SUCCESS, 0, 0x100},
        // Offsets beyond 4 GB are refused whatever the seek mode.
        {"", 0x100000000LL, 1, STATUS_ACCESS_DENIED, 0, 0},
        {"W", 0x100000010LL, 1, STATUS_ACCESS_DENIED, 0, 0},
        {"Z", 0x100000000LL, 1, STATUS_ACCESS_DENIED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("a(") + c.mode + ") at " + hex(c.offset));
        // The mode letter goes directly before the address, as in a(W11000#100).
        auto f = open("\\M\\sEa(" + std::string(c.mode) + hex(kAt) + "#100)t(2)f(B)");
        ASSERT_TRUE(f);
        mark();
        std::string got;
        EXPECT_EQ(sys.read(f, c.length, c.offset, got), c.status);
        EXPECT_EQ(bytes_of(got), slice(c.from, c.count));
        // A count of 0 stands for a refused or out-of-range read, which must be turned down before
        // it reaches the bus.
        if (c.count == 0) {
            expect_nothing_ran();
        } else if (const auto seen = rig->cycles()) {
            // The cycles stay inside the part of the range that was read.
            ASSERT_FALSE(seen->empty());
            for (const SeenCycle& s : *seen) {
                EXPECT_GE(s.address, kAt + c.from);
                // The end of each cycle is checked as well as its start, since a wide access could
                // begin inside the range and run past it.
                EXPECT_LE(s.address + s.size, kAt + c.from + c.count);
            }
        }
        sys.close(f);
    }
}

TEST_P(Transfers, CyclesAndPermissionsOfTheDirection) {
    namespace am = sim::vme::am;
    struct Case {
        const char* options;
        VmeSpace space;
        std::uint64_t address;
        NTSTATUS read, write;
        // A modifier of 0 fills the place of a direction that is refused; it is never compared,
        // because that branch checks that nothing ran.
        std::uint8_t read_am, write_am;  // of the cycles that ran
    };
    // The first four rows refuse one direction by either of two notations. The others allow both
    // and show that the read and write options choose the address modifier separately: rSwN reads
    // with supervisor cycles and writes with non-privileged ones.
    const Case cases[] = {
        {"wZ", VmeSpace::a32, 0x13000, STATUS_SUCCESS, STATUS_ACCESS_DENIED, am::kA32NonPrivData, 0},
        {"rZ", VmeSpace::a32, 0x13000, STATUS_ACCESS_DENIED, STATUS_SUCCESS, 0, am::kA32NonPrivData},
        {"p(rN)", VmeSpace::a32, 0x13100, STATUS_ACCESS_DENIED, STATUS_SUCCESS, 0, am::kA32NonPrivData},
        {"p(wN)", VmeSpace::a32, 0x13100, STATUS_SUCCESS, STATUS_ACCESS_DENIED, am::kA32NonPrivData, 0},
        {"rSwN", VmeSpace::a32, 0x13200, STATUS_SUCCESS, STATUS_SUCCESS, am::kA32SuperData, am::kA32NonPrivData},
        {"rNwS", VmeSpace::a24, 0x13300, STATUS_SUCCESS, STATUS_SUCCESS, am::kA24NonPrivData, am::kA24SuperData},
        {"rSwS", VmeSpace::a16, 0x100, STATUS_SUCCESS, STATUS_SUCCESS, am::kA16Super, am::kA16Super},
        {"c(P)", VmeSpace::a32, 0x13400, STATUS_SUCCESS, STATUS_SUCCESS, am::kA32NonPrivProgram,
         am::kA32NonPrivProgram},
        {"rSwNc(P)", VmeSpace::a24, 0x13500, STATUS_SUCCESS, STATUS_SUCCESS, am::kA24SuperProgram,
         am::kA24NonPrivProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const char letter = c.space == VmeSpace::a16 ? 'I' : c.space == VmeSpace::a24 ? 'S' : 'E';
        const auto before = rig->fill_pattern(c.space, c.address, 0x10);
        auto f = open(std::string("\\M\\s") + letter + "a(" + hex(c.address) + "#10)t(2)" + c.options);
        ASSERT_TRUE(f);
        mark();
        std::string got;
        EXPECT_EQ(sys.read(f, 4, 0, got), c.read);
        if (c.read == STATUS_SUCCESS) {
            EXPECT_EQ(bytes_of(got), std::vector<std::uint8_t>(before.begin(), before.begin() + 4));
            expect_cycles(c.read_am, 2, false);
        } else {
            EXPECT_TRUE(got.empty());
            expect_nothing_ran();
        }
        // A second mark drops the cycles of the read, which would otherwise fail the check that
        // all cycles are writes.
        mark();
        EXPECT_EQ(sys.write(f, "abcd", 0), c.write);
        const auto after = rig->bytes(c.space, c.address, 4);
        if (c.write == STATUS_SUCCESS) {
            EXPECT_EQ(after, bytes_of("abcd"));
            expect_cycles(c.write_am, 2, true);
        } else {
            // A refused write must leave the pattern as it was, which shows that no byte slipped
            // through before the refusal.
            EXPECT_EQ(after, std::vector<std::uint8_t>(before.begin(), before.begin() + 4));
            expect_nothing_ran();
        }
        sys.close(f);
    }
}

TEST_P(Transfers, PartialCellContinuesOnlyWhereTheLastWriteEnded) {
    constexpr std::uint64_t kAt = 0x15000;
    rig->clear(VmeSpace::a32, kAt, 0x10);
    // In this format a cell is six characters for two bytes: four digits, a comma and a blank.
    // Cell 0 is at offset 0, cell 1 at 6 and cell 2 at 12.
    auto f = open("\\M\\sEa(" + hex(kAt) + "#10)t(2)f(H2C)");
    // "BE" then "EF, " right after it: one cell BEEF.
    ASSERT_EQ(sys.write(f, "BE", 0), STATUS_SUCCESS);
    // Two digits do not complete a cell, so nothing is stored yet, although the write itself
    // succeeds.
    EXPECT_EQ(rig->bytes(VmeSpace::a32, kAt, 2), (std::vector<std::uint8_t>{0, 0}));
    ASSERT_EQ(sys.write(f, "EF, ", 2), STATUS_SUCCESS);
    // The value BEEF is stored low byte first, hence EF before BE.
    EXPECT_EQ(rig->bytes(VmeSpace::a32, kAt, 2), (std::vector<std::uint8_t>{0xEF, 0xBE}));
    // "12" at cell 1, then a write elsewhere: the digits are not carried.
    ASSERT_EQ(sys.write(f, "12", 6), STATUS_SUCCESS);
    // Offset 14 is the third digit of cell 2, while the write before it ended at 8. The digits
    // "12" are dropped, so cell 1 stays 0 and cell 2 becomes 0034, stored as 34 00.
    ASSERT_EQ(sys.write(f, "34, ", 14), STATUS_SUCCESS);
    EXPECT_EQ(rig->bytes(VmeSpace::a32, kAt + 2, 4), (std::vector<std::uint8_t>{0x00, 0x00, 0x34, 0x00}));
    std::string text;
    // Three cells of six characters make 18. Values are padded on the left with blanks, not zeros.
    ASSERT_EQ(sys.read(f, 18, 0, text), STATUS_SUCCESS);
    EXPECT_EQ(text, "BEEF,    0,   34, ");
    sys.close(f);
}

// Reads a 32-bit value stored low byte first: bytes 78 56 34 12 give 0x12345678. The caller must
// make sure that four bytes exist at the position.
std::uint32_t word_at(const std::vector<std::byte>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// Bus errors with each handling option: the status, the bytes that moved
// before the failing one, the log line and the window message the service
// receives.
TEST_P(Transfers, BusErrorHandling) {
    struct Case {
        const char* option;
        NTSTATUS status;
        bool logged;
        std::optional<std::uint32_t> message;  // e(M...) numbers are decimal
    };
    const Case cases[] = {
        {"e(N)", STATUS_SUCCESS, false, std::nullopt},          {"e(A)", STATUS_DEVICE_DATA_ERROR, false, std::nullopt},
        {"e(S)", STATUS_DEVICE_DATA_ERROR, true, std::nullopt}, {"e(M1234)", STATUS_DEVICE_DATA_ERROR, false, 1234},
        {"e(SM77)", STATUS_DEVICE_DATA_ERROR, true, 77},
    };
    const std::uint64_t start = rig->bus_error_after(VmeSpace::a24, 8);
    const std::string log_line = "VME File I/O Bus error near VME A24 Standard " + hex(start) + "h during write cycle";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        sys.said.clear();
        rig->clear(VmeSpace::a24, start, 8);
        // The service waits for a request (as its uid, the default 0).
        std::shared_ptr<FileObject> service;
        ASSERT_EQ(sys.open_main("", service, User{0, 0, 5, 6}), STATUS_SUCCESS);
        auto wait = sys.device_control(service, dispatch::kIoctlServiceRequest, {}, dispatch::kServiceRequestSize,
                                       User{0, 0, 5, 6});
        ASSERT_EQ(wait.returned, STATUS_PENDING);
        const std::uint32_t sequence = word_at(wait.irp->storage, 4);
        EXPECT_NE(sequence, 0u);

        auto f = open("\\M\\sSa(" + hex(start) + "#20)t(2)" + c.option);
        mark();
        std::uint64_t written = 0;
        EXPECT_EQ(sys.write(f, std::string(0x20, 'x'), 0, &written), c.status);
        EXPECT_EQ(written, c.status == STATUS_SUCCESS ? 0x20u : 8u);  // bytes before the failing one count
        EXPECT_EQ(rig->bytes(VmeSpace::a24, start, 8), bytes_of(std::string(8, 'x')));
        if (const auto seen = rig->cycles()) {
            // The first cycle past the good bytes is the one nobody answered.
            bool failed_there = false;
            for (const SeenCycle& s : *seen) {
                if (s.address < start + 8) {
                    EXPECT_TRUE(s.ok) << hex(s.address);
                }
                failed_there |= !s.ok && s.address == start + 8;
            }
            EXPECT_TRUE(failed_there);
        }
        EXPECT_EQ(sys.said_text(log_line), c.logged);
        EXPECT_EQ(wait.irp->completed(), c.message.has_value());
        if (c.message) {
            ASSERT_EQ(wait.irp->io_status.information, dispatch::kServiceRequestSize);
            const auto& b = wait.irp->storage;
            // The whole request: cookie, the sequence number the wait got,
            // command 5 (post thread message) and its fields - the opener's
            // thread, the message, 1 for a write, the range's address low
            // word first - and zeros after them.
            std::vector<std::byte> expected(dispatch::kServiceRequestSize, std::byte{0});
            auto put = [&](std::size_t at, std::uint32_t v) {
                for (int i = 0; i < 4; ++i) expected[at + i] = static_cast<std::byte>(v >> (8 * i));
            };
            std::copy(b.begin(), b.begin() + 4, expected.begin());
            put(4, sequence);
            put(8, 5);
            put(12, 101);
            put(16, *c.message);
            put(20, 1);
            put(24, static_cast<std::uint32_t>(start));
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.begin()));
        } else {
            wait.irp->cancel();
        }
        sys.close(f);
        sys.close(service);
    }
}

// A pass stopped by a bus error counts what moved before it, in both
// directions and in binary and text formats.
TEST_P(Transfers, BusErrorCountsWhatMovedBefore) {
    const std::uint64_t start = rig->bus_error_after(VmeSpace::a24, 8);
    const auto good = rig->fill_pattern(VmeSpace::a24, start, 8, 0x41);
    std::string good_cells, cells;  // f(H1S): "41 48 ..."
    for (std::uint8_t v : good) good_cells += hex(v) + " ";
    for (int i = 0; i < 0x20; ++i) cells += hex(0x50 + i) + " ";
    std::vector<std::uint8_t> cell_values;
    for (int i = 0; i < 8; ++i) cell_values.push_back(static_cast<std::uint8_t>(0x50 + i));
    const std::string letters = "abcdefghijklmnopqrstuvwxyz012345";
    struct Case {
        const char* format;
        bool write;
        std::string data;                  // written
        std::string result;                // read: the text; write: what counts as written
        std::vector<std::uint8_t> landed;  // the good bytes afterwards
    };
    const Case cases[] = {
        {"f(B)", false, "", std::string(good.begin(), good.end()), good},
        {"f(H1S)", false, "", good_cells, good},
        {"f(B)", true, letters, letters.substr(0, 8), bytes_of(letters.substr(0, 8))},
        {"f(H1S)", true, cells, cells.substr(0, 8 * 3), cell_values},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.write ? " write" : " read"));
        sys.said.clear();
        rig->fill(VmeSpace::a24, start, good);
        auto f = open("\\M\\sSa(" + hex(start) + "#20)t(1)e(S)" + c.format);
        ASSERT_TRUE(f);
        if (c.write) {
            std::uint64_t written = 0;
            EXPECT_EQ(sys.write(f, c.data, 0, &written), STATUS_DEVICE_DATA_ERROR);
            EXPECT_EQ(written, c.result.size());
        } else {
            std::string got;
            EXPECT_EQ(sys.read(f, 0x100, 0, got), STATUS_DEVICE_DATA_ERROR);
            EXPECT_EQ(got, c.result);
        }
        EXPECT_EQ(rig->bytes(VmeSpace::a24, start, 8), c.landed);
        EXPECT_TRUE(sys.said_text("VME File I/O Bus error near VME A24 Standard " + hex(start) + "h during " +
                                  (c.write ? "write" : "read") + " cycle"));
        sys.close(f);
    }
}

// A bus error inside a text cell or a pretty-printed line: the text shows
// the bytes that came (a short cell of what exists, the rest of the line
// blank).
TEST_P(Transfers, BusErrorInsideACellOrALine) {
    // Three good bytes leave the second two-byte cell half filled and the pretty-printed line with
    // 13 bytes missing.
    const std::uint64_t start = rig->bus_error_after(VmeSpace::a24, 3);
    rig->fill(VmeSpace::a24, start, bytes_of("ABC"));
    char head[16];
    std::snprintf(head, sizeof head, "0x%08llX:", static_cast<unsigned long long>(start));
    // The expected line starts as blanks, and only the fixed marks and the three bytes that
    // arrived are written over them: digits from column 11, characters from column 61. Positions
    // of missing bytes therefore stay blank.
    std::string line(81, ' ');
    line.replace(0, 11, head);
    line.replace(11, 8, "41 42 43");
    line[35] = '|';
    line[60] = '*';
    line.replace(61, 3, "ABC");
    line[69] = '|';
    line[78] = '*';
    line.replace(79, 2, "\r\n");
    struct Case {
        const char* format;
        std::string text;
    };
    // In f(H2C) the bytes 41 42 form the value 4241, and the lone 43 is shown as a short value
    // padded to the cell's width. In f(D1S) each byte is a cell of its own, so the text just ends
    // after the third.
    const Case cases[] = {
        {"f(H2C)", "4241,   43, "},
        {"f(D1S)", " 65  66  67 "},
        {"f(P)", line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        auto f = open("\\M\\sSa(" + hex(start) + "#20)t(1)e(A)" + c.format);
        ASSERT_TRUE(f);
        std::string got;
        // The read asks for far more than the range can give, so the length of the text is set by
        // the bus error and not by the caller's buffer.
        EXPECT_EQ(sys.read(f, 0x1000, 0, got), STATUS_DEVICE_DATA_ERROR);
        EXPECT_EQ(got, c.text);
        sys.close(f);
    }
}

TEST_P(Transfers, WindowMessageWithoutAWaitingServiceIsDropped) {
    for (VmeSpace space : {VmeSpace::a24, VmeSpace::a32}) {
        SCOPED_TRACE(static_cast<int>(space));
        // With 0 good bytes the very first access fails, so the read returns the error and no
        // data.
        const std::uint64_t start = rig->bus_error_after(space, 0);
        auto f = open(std::string("\\M\\s") + (space == VmeSpace::a24 ? 'S' : 'E') + "a(" + hex(start) + "#10)e(M5)");
        std::string got;
        EXPECT_EQ(sys.read(f, 0x10, 0, got), STATUS_DEVICE_DATA_ERROR);
        EXPECT_TRUE(got.empty());
        // No service is waiting here, and the queue must stay empty: a message kept for later
        // would reach a service that starts waiting after the event.
        EXPECT_EQ(sys.dispatch.service().queued(), 0u);
        sys.close(f);
    }
}

}  // namespace
}  // namespace tarnwick::transfer::testing

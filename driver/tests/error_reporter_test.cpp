#include "driver/logging/error_reporter.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::driver {
namespace {

// A reporter wired to an in-memory event log and ring.
struct Fixture {
    // Declared before the reporter, which keeps a pointer to it, so the ring is destroyed after
    // the reporter.
    StatusRing ring;
    std::vector<EventLogEntry> log;
    bool high_irql = false;
    // False makes the event log hook fail, as when no entry can be allocated.
    bool log_allocates = true;
    int wakeups = 0;
    int synchronised = 0;
    ErrorReporter reporter;

    // The hooks capture this and the reporter holds the address of ring, so a Fixture must stay
    // where it was built: copying or moving it would leave both pointing at the old object.
    Fixture() {
        ErrorReporter::Hooks hooks;
        hooks.above_dispatch = [this] { return high_irql; };
        hooks.write_event_log = [this](const EventLogEntry& e) {
            if (!log_allocates) return false;
            log.push_back(e);
            return true;
        };
        // Runs the work inline and counts the call, so a test can tell that the ring write went
        // through this hook.
        hooks.synchronised = [this](const std::function<void()>& fn) {
            ++synchronised;
            fn();
        };
        hooks.ring_written = [this] { ++wakeups; };
        reporter.set_hooks(std::move(hooks));
        reporter.set_ring(&ring);
        reporter.set_ready(true);
    }

    // The ring's records as (kind, UTF-16 text).
    std::vector<std::pair<std::int16_t, std::u16string>> ring_records() {
        // The buffer is as large as the ring, and read returns the byte count that trims it.
        // Reading takes the records out, so a second call returns only what was written since.
        std::vector<std::uint8_t> data(StatusRing::kCapacity);
        data.resize(ring.read(data));
        std::vector<std::pair<std::int16_t, std::u16string>> out;
        // Each record has an 8-byte header: text length in bytes, then kind, both little-endian
        // 16-bit, then four bytes not looked at here. The loop ends when no full header is left.
        for (std::size_t at = 0; at + 8 <= data.size();) {
            const std::size_t len = data[at] | (data[at + 1] << 8);
            const auto kind = static_cast<std::int16_t>(data[at + 2] | (data[at + 3] << 8));
            std::u16string text;
            // Takes two bytes per UTF-16 unit, low byte first; an odd last byte would be skipped.
            for (std::size_t i = 0; i + 1 < len; i += 2)
                text.push_back(static_cast<char16_t>(data[at + 8 + i] | (data[at + 9 + i] << 8)));
            out.emplace_back(kind, text);
            at += 8 + len;
        }
        return out;
    }
};

TEST(ErrorReporter, RingReportHasHeaderAndIndentedMessage) {
    Fixture f;
    // Only the last path component is expected in the text, with backslashes here and forward
    // slashes in the next test.
    EXPECT_EQ(f.reporter.report("C:\\src\\driver\\parse.c", 321, kReportToRing, "Bad option %c.", 'q'), 0);
    const auto records = f.ring_records();
    ASSERT_EQ(records.size(), 1u);
    const std::u16string text = u"Tarnwick(parse.c,321): \r\n    Bad option q.";
    EXPECT_EQ(records[0].second, text);
    // The kind carries the text size in bytes with a terminator counted, though the ring text
    // itself has none: 42 units give 42 * 2 + 2 = 86.
    EXPECT_EQ(records[0].first, static_cast<std::int16_t>(text.size() * 2 + 2));
    EXPECT_TRUE(f.log.empty());
    EXPECT_EQ(f.wakeups, 1);
    EXPECT_EQ(f.synchronised, 1);
}

TEST(ErrorReporter, EventLogEntryLayout) {
    Fixture f;
    f.reporter.report("/work/driver/load/driver.cpp", 77, kReportToEventLog, "Registry CPU_Model unsupported");
    ASSERT_EQ(f.log.size(), 1u);
    EXPECT_TRUE(f.ring_records().empty());
    const EventLogEntry& e = f.log[0];
    // The entry text leaves out "Tarnwick(".
    const std::u16string full = u"driver.cpp,77): Registry CPU_Model unsupported";
    EXPECT_EQ(e.text, full);
    const auto bytes = e.encode();
    ASSERT_EQ(bytes.size(), 0x30u + (full.size() + 1) * 2);
    EXPECT_LE(bytes.size(), EventLogEntry::kMaxBytes);
    auto u16 = [&](std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | (std::uint32_t(u16(at + 2)) << 16); };
    EXPECT_EQ(bytes[0], 0);   // major function
    EXPECT_EQ(bytes[1], 0);   // retry count
    EXPECT_EQ(u16(2), 0);     // dump data size
    EXPECT_EQ(u16(4), 1);     // strings
    EXPECT_EQ(u16(6), 0x30);  // string offset
    EXPECT_EQ(u16(8), 0);     // category
    EXPECT_EQ(u32(0x0C), 0x80070001u);
    EXPECT_EQ(u32(0x10), 0u);
    EXPECT_EQ(u32(0x14), 0x40000018u);
    EXPECT_EQ(u32(0x18), 0u);
    EXPECT_EQ(u32(0x1C), 0u);
    EXPECT_EQ(u32(0x20), 77u);  // device offset = line
    EXPECT_EQ(u32(0x24), 0u);
    EXPECT_EQ(u16(0x30), u'd');
    EXPECT_EQ(u16(0x30 + 2 * full.size()), 0);  // terminator
}

TEST(ErrorReporter, EventLogTextIsCutAt51Units) {
    Fixture f;
    f.reporter.report("vendor.c", 1234, kReportToEventLog, "Vendor_Init failed (%xh).  %s", 0xC0000002u,
                      "and a long explanation that goes on");
    ASSERT_EQ(f.log.size(), 1u);
    const std::u16string full = u"vendor.c,1234): Vendor_Init failed (C0000002h).  and a long explanation that goes on";
    EXPECT_EQ(f.log[0].text, full.substr(0, 51));
    const auto bytes = f.log[0].encode();
    EXPECT_EQ(bytes.size(), EventLogEntry::kMaxBytes);
    EXPECT_EQ(bytes[150] | bytes[151], 0);  // terminator in the last unit
}

TEST(ErrorReporter, NegativeLineSignExtendsIntoDeviceOffset) {
    EventLogEntry e;
    // The offset is a signed 64-bit value, so -2 is stored as FE followed by seven FF bytes.
    e.device_offset = -2;
    const auto bytes = e.encode();
    EXPECT_EQ(bytes[0x20], 0xFE);
    for (std::size_t i = 0x21; i < 0x28; ++i) EXPECT_EQ(bytes[i], 0xFF);
}

TEST(ErrorReporter, Routing) {
    struct Case {
        std::uint32_t flags;
        bool high_irql;
        bool log_allocates;
        bool to_log;
        bool to_ring;
    };
    const Case cases[] = {
        {kReportToEventLog, false, true, true, false},
        {kReportToRing, false, true, false, true},
        {kReportAlways, false, true, true, false},  // no destination bit: event log
        {0, false, true, true, false},
        {kReportToEventLog, true, true, false, true},    // above DISPATCH_LEVEL
        {kReportToEventLog, false, false, false, true},  // no entry could be allocated
        {kReportToEventLog | kReportRingBit, false, true, true, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.high_irql = c.high_irql;
        f.log_allocates = c.log_allocates;
        Report seen;
        f.reporter.add_listener([&](const Report& r) { seen = r; });
        f.reporter.report("x.c", 1, c.flags, "m");
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(!f.log.empty(), c.to_log);
        EXPECT_EQ(!f.ring_records().empty(), c.to_ring);
        EXPECT_EQ(seen.to_event_log, c.to_log);
        EXPECT_EQ(seen.to_ring, c.to_ring);
    }
}

TEST(ErrorReporter, TextIsCutAt254Units) {
    Fixture f;
    // The prefix, line break and indent take 23 units, so 231 of the 400 characters fit within
    // 254.
    const std::string long_message(400, 'm');
    f.reporter.report("a.c", 5, kReportToRing, "%s", long_message);
    const auto records = f.ring_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second.size(), 254u);
    EXPECT_EQ(records[0].second.substr(0, 18), u"Tarnwick(a.c,5): \r");
}

TEST(ErrorReporter, RingWaitsForTheDriverToBeReady) {
    Fixture f;
    f.reporter.set_ready(false);
    int heard = 0;
    f.reporter.add_listener([&](const Report&) { ++heard; });
    f.reporter.report("a.c", 1, kReportToRing, "early");
    EXPECT_TRUE(f.ring_records().empty());
    // The wakeup hook belongs to a ring write, so a report that is not written must not call it.
    EXPECT_EQ(f.wakeups, 0);
    EXPECT_EQ(heard, 1);  // listeners hear it all the same
    f.reporter.set_ring(nullptr);
    f.reporter.set_ready(true);
    f.reporter.report("a.c", 2, kReportToRing, "no ring");  // dropped, no crash
    EXPECT_EQ(heard, 2);
}

TEST(ErrorReporter, ListenersCanBeRemoved) {
    Fixture f;
    int heard = 0;
    const int handle = f.reporter.add_listener([&](const Report&) { ++heard; });
    f.reporter.report("a.c", 1, kReportToRing, "one");
    // Removal takes the handle from add_listener; the second report then leaves the count at 1.
    f.reporter.remove_listener(handle);
    f.reporter.report("a.c", 1, kReportToRing, "two");
    EXPECT_EQ(heard, 1);
}

TEST(ErrorReporter, MacroNamesThisFileAndLine) {
    Fixture f;
    Report seen;
    f.reporter.add_listener([&](const Report& r) { seen = r; });
    const int line = __LINE__ + 1;
    TW_REPORT(f.reporter, kReportToRing, "Error %lx CorvdiskInit", 0xC000009Au);
    EXPECT_EQ(seen.source, "error_reporter_test.cpp");
    EXPECT_EQ(seen.line, line);
    EXPECT_EQ(seen.text, u"Tarnwick(error_reporter_test.cpp," + widen(std::to_string(line)) +
                             u"): \r\n    Error C000009A CorvdiskInit");
}

}  // namespace
}  // namespace tarnwick::driver

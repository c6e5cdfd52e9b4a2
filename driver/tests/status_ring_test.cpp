#include "driver/logging/status_ring.h"

#include "driver/tests/ring_model.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tarnwick::driver {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Splits a drained byte stream into records, failing on a broken one.
struct Parsed {
    std::int16_t kind;
    std::string text;
};
// Steps from record to record by the length in each header, so the stream must begin at a record's
// first byte and one wrong length shifts everything behind it.
std::vector<Parsed> parse(const std::vector<std::uint8_t>& data) {
    std::vector<Parsed> out;
    std::size_t at = 0;
    while (at < data.size()) {
        EXPECT_GE(data.size() - at, 8u) << "truncated header";
        if (data.size() - at < 8) break;
        // Little-endian, and counting the text alone: "hi" gives 2, and the step to the next
        // record is 8 + 2 = 10.
        const std::size_t len = data[at] | (data[at + 1] << 8);
        const auto kind = static_cast<std::int16_t>(data[at + 2] | (data[at + 3] << 8));
        EXPECT_EQ(data[at + 4] | data[at + 5] | data[at + 6] | data[at + 7], 0);
        EXPECT_LE(at + 8 + len, data.size()) << "truncated text";
        out.push_back({kind, std::string(data.begin() + at + 8, data.begin() + at + 8 + len)});
        at += 8 + len;
    }
    return out;
}

// A read of 0 bytes means the ring is empty and ends the loop. The default chunk is larger than
// the ring; a small one forces reads to end inside records.
std::vector<std::uint8_t> drain(StatusRing& ring, std::size_t chunk = 4096) {
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buf(chunk);
    for (;;) {
        const std::size_t n = ring.read(buf);
        if (n == 0) break;
        all.insert(all.end(), buf.begin(), buf.begin() + n);
    }
    return all;
}

TEST(StatusRing, RecordLayout) {
    StatusRing ring;
    const auto text = bytes_of("hi");
    ASSERT_TRUE(ring.write(-1, text));
    std::vector<std::uint8_t> out(64);
    ASSERT_EQ(ring.read(out), 10u);
    const std::vector<std::uint8_t> expected = {2, 0, 0xFF, 0xFF, 0, 0, 0, 0, 'h', 'i'};
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 10), expected);
    EXPECT_EQ(ring.read(out), 0u);
}

TEST(StatusRing, ReadSpansTheWrap) {
    StatusRing ring;
    // Move both positions near the end of the buffer.
    const std::vector<std::uint8_t> filler(1580, 'f');
    // 1580 text bytes plus the 8-byte header put both positions at 1588, 12 bytes before the end
    // of the 1600-byte ring. The next record needs 34 bytes, so its text is split by the wrap.
    ASSERT_TRUE(ring.write(0, filler));
    std::vector<std::uint8_t> sink(2000);
    ASSERT_EQ(ring.read(sink), 1588u);
    ASSERT_EQ(ring.read_position(), 1588u);

    const auto text = bytes_of("across the end of the ring");
    ASSERT_TRUE(ring.write(7, text));
    EXPECT_LT(ring.write_position(), ring.read_position());  // wrapped
    const auto data = drain(ring);
    const auto records = parse(data);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, 7);
    EXPECT_EQ(records[0].text, "across the end of the ring");
}

TEST(StatusRing, ReadsInSmallPiecesReassemble) {
    StatusRing ring;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(ring.write(static_cast<std::int16_t>(i + 1), bytes_of("record " + std::to_string(i))));
    const auto records = parse(drain(ring, 3));
    ASSERT_EQ(records.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(records[i].text, "record " + std::to_string(i));
}

TEST(StatusRing, LappingDropsWholeOldestRecords) {
    StatusRing ring;
    // 40 records of 8 + 92 bytes = 4000 bytes into a 1600-byte ring.
    for (int i = 0; i < 40; ++i) {
        std::string text = "n" + std::to_string(i);
        text.resize(92, '.');
        ASSERT_TRUE(ring.write(100, bytes_of(text)));
    }
    // 15 records (1500 bytes) fit; the 25 oldest were dropped whole.
    EXPECT_EQ(ring.dropped_records(), 25u);
    const auto records = parse(drain(ring, 37));
    ASSERT_EQ(records.size(), 15u);
    EXPECT_EQ(records.front().text.substr(0, 3), "n25");
    EXPECT_EQ(records.back().text.substr(0, 3), "n39");
}

TEST(StatusRing, StartedRecordIsNeverCut) {
    StatusRing ring;
    std::vector<std::uint8_t> big(700, 'a');
    ASSERT_TRUE(ring.write(1, big));
    ASSERT_TRUE(ring.write(2, big));
    // The reader takes part of the first record...
    std::vector<std::uint8_t> head(100);
    ASSERT_EQ(ring.read(head), 100u);
    // ...so a writer that needs its space drops the new record instead.
    EXPECT_FALSE(ring.write(3, big));
    EXPECT_EQ(ring.dropped_records(), 1u);
    std::vector<std::uint8_t> all(head);
    const auto rest = drain(ring);
    all.insert(all.end(), rest.begin(), rest.end());
    const auto records = parse(all);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, 1);
    EXPECT_EQ(records[1].kind, 2);
}

TEST(StatusRing, RandomWritesAndReadsDeliverWholeRecordsInOrder) {
    // A fixed pseudo-random mix of record sizes and read sizes, with the
    // writer often lapping the reader.
    testing::RingModel model;
    std::uint32_t x = 12345;
    auto next = [&] {
        // The low bits of such a generator repeat after short periods, so the result is taken from
        // bits 8 to 23.
        x = x * 1103515245u + 12345u;
        return (x >> 8) & 0xFFFF;
    };
    for (int step = 0; step < 20000; ++step) {
        const unsigned r = next();
        // About two writes come for each read, with sizes up to 599 against reads up to 699, so
        // the reader falls behind.
        if (r % 3 != 0)
            model.write(static_cast<std::int16_t>(r % 7) - 1, next() % 600);
        else
            ASSERT_TRUE(model.read(next() % 700)) << "step " << step;
    }
    ASSERT_TRUE(model.drain_and_check());
    EXPECT_TRUE(model.accounting_holds());
    // Proves that the mix really caused both drops and deliveries; otherwise the checks above
    // could pass on an easy run.
    EXPECT_GT(model.ring().dropped_records(), 0u);
    EXPECT_GT(model.delivered(), 0u);
}

TEST(StatusRing, OversizedTextIsCutToFit) {
    StatusRing ring;
    std::vector<std::uint8_t> huge(5000, 'x');
    ASSERT_TRUE(ring.write(1, huge));
    const auto records = parse(drain(ring));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text.size(), StatusRing::kMaxRecordBytes - StatusRing::kHeaderBytes);
}

}  // namespace
}  // namespace tarnwick::driver

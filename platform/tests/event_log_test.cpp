#include <gtest/gtest.h>

#include "platform/event_log.h"

namespace tarnwick::platform {
namespace {

TEST(EventLog, EntriesAreKeptAndRenderedWithTheirMessage) {
    EventLog log;
    log.register_message(0x80070001, u"%1%2\r\n");
    auto entry = log.allocate_entry("Tarnwick", EventLog::kEntryHeaderSize + 40);
    ASSERT_TRUE(entry);
    entry->error_code = 0x80070001;
    entry->final_status = 0x40000018;
    entry->device_offset = 123;
    entry->strings.push_back(u"(load.c,123): Registry CPU_Model unsupported");
    log.write(*entry);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].device_offset, 123);
    EXPECT_EQ(log.rendered(), std::vector<std::string>{"Tarnwick(load.c,123): Registry CPU_Model unsupported"});
    log.clear();
    EXPECT_TRUE(log.entries().empty());
}

TEST(EventLog, WithoutAMessageTheFieldsAreShown) {
    EventLog log;
    EventLogEntry entry;
    entry.source = "kdemo";
    entry.error_code = 0xC0040001;
    entry.final_status = STATUS_CANCELLED;
    entry.strings = {u"one", u"two"};
    EXPECT_EQ(log.render(entry), "kdemo: event C0040001, status C0000120, one, two");
}

TEST(EventLog, AllocationHasASizeLimitAndCanFail) {
    EventLog log;
    EXPECT_TRUE(log.allocate_entry("T", EventLog::kMaximumEntrySize));
    EXPECT_FALSE(log.allocate_entry("T", EventLog::kMaximumEntrySize + 1));
    EXPECT_FALSE(log.allocate_entry("T", EventLog::kEntryHeaderSize - 1));
    log.simulate_allocation_failure(true);
    EXPECT_FALSE(log.allocate_entry("T", 64));
    EventLogEntry e;
    e.strings = {u"abc"};
    e.dump_data = {1, 2};
    EXPECT_EQ(EventLog::entry_size(e), EventLog::kEntryHeaderSize + 2 + 8);
}

}  // namespace
}  // namespace tarnwick::platform

// The request record's name handling and what the parsers hand to the hooks.
#include <gtest/gtest.h>

#include <string>

#include "driver/grammar/parse.h"
#include "driver/grammar/tests/fake_hooks.h"

namespace tarnwick::grammar {
namespace {

using testing::FakeHooks;

TEST(Record, NameIsUpperCasedCutTo99AndTerminated) {
    Request r;
    const std::string long_name = "\\m\\" + std::string(150, 'a');
    r.set_name(long_name);
    EXPECT_EQ(r.name_length(), 99u);
    EXPECT_EQ(r.name(), "\\M\\" + std::string(96, 'A'));
    EXPECT_EQ(r.name_c_str()[99], '\0');
    r.set_name("\\h\\w");
    EXPECT_EQ(r.name(), "\\H\\W");
    EXPECT_EQ(r.name_c_str()[4], '\0');
    EXPECT_EQ(r.name_c_str()[5], '\0') << "a shorter name must not leave the old tail behind";
    r.truncate_name(10);
    EXPECT_EQ(r.name(), "\\H\\W");
    r.truncate_name(3);
    EXPECT_EQ(r.name(), "\\H\\");
}

TEST(Record, OptionsBeyondTheCutAreNotSeen) {
    // A valid name padded with blanks past 99 characters: the tail (which
    // would be refused) is cut before the parse.
    FakeHooks hooks;
    Request r;
    std::string name = "\\M\\sEa(0#10)";
    name += std::string(99 - name.size(), ' ');
    r.set_name(name + "q(bad)");
    EXPECT_EQ(open_name(r, hooks), OpenNameResult::accepted);

    // An option that the cut splits is refused at the end of the kept text.
    std::string split = "\\M\\" + std::string(90, ' ') + "a(10000";
    FakeHooks hooks2;
    Request r2;
    r2.set_name(split + "#10)");
    EXPECT_EQ(open_name(r2, hooks2), OpenNameResult::refused);
    ASSERT_EQ(hooks2.reports.size(), 1u);
    EXPECT_EQ(hooks2.reports[0].text,
              std::string("Expected either ( for hex or { for decimal after address range code 'a'. Not ") + '\0');
}

TEST(Record, AboutAndLogFiles) {
    FakeHooks hooks;
    Request about;
    about.set_name("\\aboutq7.txt");
    EXPECT_EQ(open_name(about, hooks), OpenNameResult::about_file);
    EXPECT_EQ(about.kind, RequestKind::unclassified);

    Request log;
    log.set_name("\\TRNWLOG.TXT");
    EXPECT_EQ(open_name(log, hooks), OpenNameResult::accepted);
    EXPECT_EQ(log.kind, RequestKind::log_file);
    EXPECT_EQ(log.vdrive_kind, 7u);
    EXPECT_TRUE(hooks.reports.empty());

    const Classification near_log = classify("\\TRNWLOG.TXT2", hooks);
    EXPECT_FALSE(near_log.accepted);
    EXPECT_TRUE(hooks.reports.empty()) << "a root file name other than the log is refused silently";
}

TEST(Record, AccessCheckSeesTheFinalRangeAndClearsPermission) {
    FakeHooks hooks;
    Request r;
    r.set_name("\\M\\sEa(1000#100)t(8)i(NS)");
    ASSERT_EQ(open_name(r, hooks), OpenNameResult::accepted);
    EXPECT_EQ(hooks.access_checks, 1);
    ASSERT_TRUE(hooks.checked_part.has_value());
    EXPECT_EQ(hooks.checked_part->start, 0x1000u);
    EXPECT_EQ(hooks.checked_part->end, 0x1007u) << "single-address range shrinks before the check";
    EXPECT_TRUE(r.request_permitted);
    EXPECT_EQ(hooks.map_checks, 0) << "file-I/O masters are not checked with the bridge at parse time";

    FakeHooks refusing;
    refusing.permit = false;
    Request denied;
    denied.set_name("\\V\\sEa(0#4)");
    EXPECT_EQ(open_name(denied, refusing), OpenNameResult::refused);
    EXPECT_FALSE(denied.request_permitted);
    EXPECT_EQ(refusing.map_checks, 0) << "the bridge is not asked after a conflict";
}

TEST(Record, DeviceFileReparseKeepsRecordOnRefusal) {
    // A device file whose first write names a bad resource keeps its record
    // unchanged: kind 0 and no part.
    FakeHooks hooks;
    Request r;
    r.set_name("");
    ASSERT_EQ(open_name(r, hooks), OpenNameResult::accepted);
    ASSERT_EQ(r.kind, RequestKind::device_file);
    r.set_name("\\M\\sEa(0-1)t(9)");
    EXPECT_EQ(open_name(r, hooks), OpenNameResult::refused);
    EXPECT_EQ(r.kind, RequestKind::device_file);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.part));
    // The write carries the name's terminating zero.
    const std::string written = std::string("\\M\\sEa(0-1)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(B)e(SM32752)") + '\0';
    r.set_name(written);
    EXPECT_EQ(r.name_length(), written.size() - 1);
    EXPECT_EQ(open_name(r, hooks), OpenNameResult::accepted);
    ASSERT_NE(r.master(), nullptr);
    EXPECT_EQ(r.master()->window_message, 32752u);
    EXPECT_EQ(r.master()->error_handling, kErrorLogStop | kErrorWindowMessage);
}

}  // namespace
}  // namespace tarnwick::grammar

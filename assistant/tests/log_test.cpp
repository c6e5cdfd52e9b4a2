// The operations log: the status-string drain by kind, the 1000-line log,
// saving by rename with its retries, help routing with its guard, the
// document templates and the V drive test.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant/core/doc_templates.h"
#include "assistant/core/help_router.h"
#include "assistant/core/install_values.h"
#include "assistant/core/status_drain.h"
#include "assistant/core/vdrive_check.h"
#include "assistant/tests/fakes.h"
#include "library/include/tarnwick.h"
#include "platform/le_fields.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tarnwick::assistant {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordingLauncher;

// The status ring as the drain reads it: bytes taken from the front, at most
// what each read asks for.
class RingSource : public StatusSource {
public:
    void add(std::int16_t kind, std::string_view text, std::uint32_t tag = 0) {
        std::uint8_t header[8] = {};
        platform::put_le(std::span<std::uint8_t>(header), 0, text.size(), 2);
        platform::put_le(std::span<std::uint8_t>(header), 2, static_cast<std::uint16_t>(kind), 2);
        platform::put_le(std::span<std::uint8_t>(header), 4, tag, 4);
        bytes_.insert(bytes_.end(), header, header + 8);
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    void add_line(std::string_view text) {
        const std::u16string wide = platform::utf8_to_utf16(text);
        std::string bytes;
        for (const char16_t u : wide) {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        add(static_cast<std::int16_t>(bytes.size() + 2), bytes);
    }
    ssize_t read(std::span<std::uint8_t> out) override {
        if (fail_) return -EIO;
        const std::size_t n = std::min(out.size(), bytes_.size() - at_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    std::size_t unread() const { return bytes_.size() - at_; }
    bool fail_ = false;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

class Drain : public ::testing::Test {
protected:
    DrainResult drain() {
        return drain_status_strings(ring_, log_, reporter_, launcher_, policy_, [] { return std::string("T"); });
    }
    RingSource ring_;
    LogDocument log_;
    RecordingReporter reporter_;
    RecordingLauncher launcher_;
    LaunchPolicy policy_{{1000}};
    static constexpr std::uint32_t kAllowedTag = 1001;  // uid 1000, plus one
};

TEST_F(Drain, EachKindLandsInTheLogNewestFirst) {
    ring_.add_line("Tarnwick(parser.cpp,12): a log line \xC3\xA9");
    ring_.add(-1, "a program message");
    ring_.add(-1, "caf\xE9 in Latin-1\r\n");
    const DrainResult r = drain();
    EXPECT_TRUE(r.noteworthy);
    EXPECT_EQ(r.strings, 3u);
    EXPECT_EQ(log_.text(),
              "caf\xC3\xA9 in Latin-1\r\n"
              "a program message\r\n"
              "T- Tarnwick(parser.cpp,12): a log line \xC3\xA9\r\n");
    EXPECT_TRUE(reporter_.shown.empty());
    EXPECT_EQ(ring_.unread(), 0u);
}

TEST_F(Drain, ProgramMessagesAloneAreNotNoteworthy) {
    ring_.add(-1, "quiet");
    EXPECT_FALSE(drain().noteworthy);
}

TEST_F(Drain, LaunchesOnlyTaggedCommandsOfAllowedUsersWithAnArgumentVector) {
    struct Case {
        const char* what;
        std::string text;
        std::uint32_t tag;
        int launch_result;
        std::vector<std::string> argv;  // empty: nothing started
        std::string line;
    };
    const Case cases[] = {
        {"two blanks, a name, two blanks, a file",
         "  notify-send  report.txt",
         kAllowedTag,
         0,
         {"notify-send", "report.txt"},
         "Kernel C launched:   notify-send  report.txt - OK\r\n"},
        {"shell syntax is no syntax",
         "prog ;rm -rf / $(x)",
         kAllowedTag,
         0,
         {"prog", ";rm", "-rf", "/", "$(x)"},
         "Kernel C launched: prog ;rm -rf / $(x) - OK\r\n"},
        {"the program cannot be started",
         "missing",
         kAllowedTag,
         ENOENT,
         {"missing"},
         "Kernel C launched: missing - Error: 2 No such file or directory\r\n"},
        {"blanks only", "   ", kAllowedTag, 0, {}, "Kernel C launched:     - Empty program name.\r\n"},
        {"a name beyond 255 bytes",
         std::string(256, 'p'),
         kAllowedTag,
         0,
         {},
         "Kernel C launched: " + std::string(256, 'p') + " - Error: 36 File name too long\r\n"},
        {"untagged (no local origin)",
         "prog",
         0,
         0,
         {},
         "Kernel C launch refused: prog - not from a local program of an allowed user.\r\n"},
        {"another user's program",
         "prog",
         5,
         0,
         {},
         "Kernel C launch refused: prog - not from a local program of an allowed user.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        launcher_.launched.clear();
        launcher_.result = c.launch_result;
        log_.set_text({});
        ring_.add(0, c.text, c.tag);
        EXPECT_TRUE(drain().noteworthy);
        if (c.argv.empty()) {
            EXPECT_TRUE(launcher_.launched.empty());
        } else {
            EXPECT_THAT(launcher_.launched, ElementsAre(c.argv));
        }
        EXPECT_EQ(log_.text(), c.line);
    }
}

TEST(SplitCommandLine, StopsAt99Arguments) {
    std::string text;
    for (int i = 0; i < 120; ++i) text += " a" + std::to_string(i);
    const auto args = split_command_line(text);
    ASSERT_EQ(args.size(), 99u);
    EXPECT_EQ(args.front(), "a0");
    EXPECT_EQ(args.back(), "a98");
}

TEST_F(Drain, ALongStringIsShownCutAndReadWhole) {
    // 2000 bytes of UTF-16: 1000 units.
    ring_.add_line(std::string(1000, 'x'));
    ring_.add_line("the next one");
    drain();
    ASSERT_EQ(reporter_.shown.size(), 1u);
    EXPECT_EQ(reporter_.shown[0].text, "Debug string too long.");
    // The second string's header was found where it is.
    EXPECT_EQ(log_.text(), "T- the next one\r\nT- " + std::string(256, 'x') + "\r\n");
    EXPECT_EQ(ring_.unread(), 0u);
}

TEST_F(Drain, AFailedReadIsReported) {
    ring_.fail_ = true;
    drain();
    ASSERT_EQ(reporter_.shown.size(), 1u);
    EXPECT_EQ(reporter_.shown[0].text, "Couldn't get the Tarnwick Status strings. Input/output error (0x5).");
}

TEST_F(Drain, TheLogKeepsTheNewest1000Lines) {
    for (int i = 1; i <= 1200; ++i) ring_.add_line("line " + std::to_string(i));
    drain();
    EXPECT_EQ(log_.line_count(), 1001u);  // 1000 lines and the empty one after the last line end
    EXPECT_TRUE(log_.text().starts_with("T- line 1200\r\n"));
    EXPECT_TRUE(log_.text().ends_with("T- line 201\r\n"));
}

TEST(LogDocument, TrimsFromTheStartOfLine1000) {
    LogDocument log;
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "l\r\n";
    log.set_text(text);
    EXPECT_FALSE(log.trim());
    log.set_text(text + "no line end");
    EXPECT_TRUE(log.trim());
    EXPECT_EQ(log.text(), text);
    log.set_text("a\r\nb");
    EXPECT_EQ(log.line_count(), 2u);
    EXPECT_FALSE(log.trim());
}

TEST(LogFile, SavingReplacesTheFileWhole) {
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "TarnwickLog.txt";
    testing::write_file(file, "old text of the log");
    ::chmod(file.c_str(), 0640);
    // A reader that has the old file open (the daemon serving TRNWLOG.TXT)
    // still reads all of the old text: it was never truncated.
    platform::UniqueFd reader(::open(file.c_str(), O_RDONLY));
    std::string error;
    ASSERT_TRUE(write_text_file(file, "new", error)) << error;
    char buffer[64];
    const ssize_t n = ::pread(reader.get(), buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "old text of the log");
    EXPECT_EQ(testing::file_text(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing is left behind beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(LogFile, ASaveIsTriedTenTimes) {
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "later/TarnwickLog.txt";
    int sleeps = 0;
    // The directory appears after the ninth failed try.
    auto sleep = [&](std::chrono::milliseconds d) {
        EXPECT_EQ(d, std::chrono::seconds(1));
        if (++sleeps == 9) fs::create_directories(file.parent_path());
    };
    std::string error;
    EXPECT_TRUE(save_with_retries(file, "text", error, 10, sleep));
    EXPECT_EQ(sleeps, 9);
    EXPECT_EQ(testing::file_text(file), "text");

    sleeps = 0;
    EXPECT_FALSE(save_with_retries(tmp.path() / "never/x", "text", error, 10, [&](auto) { ++sleeps; }));
    EXPECT_EQ(sleeps, 9);
    EXPECT_THAT(error, HasSubstr("No such file or directory"));
}

TEST(Help, ContextsRouteToTheirPages) {
    const std::pair<std::uint32_t, const char*> pages[] = {
        {0, "helmcraft.html"},
        {0x18003, "helmcraftopslog.html"},
        {0x18039, "helmcraftchassis.html"},
        {0x1803B, "helmcraftopslog.html"},
        {0x200A1, "helmcraftopslog.html"},
        {0x200A9, "helmcraftchassis.html"},
        {0x18004, "helmcraft.html"},  // not in the table
        {0xFFFFFFFF, "helmcraft.html"},
    };
    for (const auto& [context, page] : pages) EXPECT_STREQ(help_page(context).page, page) << std::hex << context;

    struct Case {
        std::uint32_t command, data;
        HelpAction::Kind kind;
        std::uint32_t context;
        std::string text;
    };
    const Case cases[] = {
        {1, 0x18003, HelpAction::ShowPage, 0x18003, ""},
        {8, 0x200A9, HelpAction::ShowPage, 0x200A9, ""},
        {3, 0, HelpAction::ShowPage, 0, ""},
        {11, 0, HelpAction::ShowPage, 0, ""},
        {2, 0, HelpAction::Nothing, 0, ""},
        {9, 0, HelpAction::Nothing, 0, ""},
        {258, 0, HelpAction::Inform, 0, "Help command abc"},
        {4, 0, HelpAction::Inform, 0, "Help on help"},
        {257, 0, HelpAction::Inform, 0, "HELP_KEY"},
        {0x8000, 0, HelpAction::Inform, 0, "HELP_TCARD"},
        {99, 5, HelpAction::Inform, 0, "Unsupported help function data 5, cmd 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const HelpAction a = help_action(c.command, c.data, "abc");
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.context, c.context);
        EXPECT_EQ(a.text, c.text);
    }
}

TEST(Help, TheSameContextTwiceWithin2SecondsOpensOnce) {
    HelpGuard guard;
    EXPECT_TRUE(guard.allow(0x200A1, 100));
    EXPECT_FALSE(guard.allow(0x200A1, 101));
    EXPECT_TRUE(guard.allow(0x200A1, 103));
    EXPECT_TRUE(guard.allow(0, 103));
    EXPECT_TRUE(guard.allow(0x200A1, 103));
}

TEST(Help, PagesAreFoundThroughTheInstallDirectory) {
    testing::TempDir tmp;
    platform::Registry registry(tmp.path() / "registry.reg");
    const fs::path fallback = "/fallback/help";
    EXPECT_EQ(help_directory(std::nullopt, registry, fallback), fallback);
    registry.set_value(kParametersKey, "InstallDirectory", platform::RegValue::sz("/opt/t/share/doc/tarnwick/"));
    EXPECT_EQ(help_directory(std::nullopt, registry, fallback), "/opt/t/share/doc/tarnwick/help");
    EXPECT_EQ(help_directory(fs::path("/given"), registry, fallback), "/given");
    registry.set_value(kParametersKey, "InstallDirectory", platform::RegValue::sz(std::string(200, 'd')));
    EXPECT_EQ(help_directory(std::nullopt, registry, fallback), fallback);
    EXPECT_EQ(help_target("/h", HelpPage{0, "p.html", "part"}), "/h/p.html#part");
    EXPECT_EQ(help_target("/h", help_page(0)), "/h/helmcraft.html");
}

TEST(DocTemplates, TenTypesWithTheirFiles) {
    const auto& all = doc_templates();
    EXPECT_EQ(all.size(), 10u);
    EXPECT_EQ(template_for_file("/x/Probe.VME")->resource, 128u);
    EXPECT_EQ(template_for_file("prog.c")->resource, 151u);
    EXPECT_EQ(template_for_file("prog.h")->resource, 158u);
    EXPECT_EQ(template_for_file("TarnwickLog.txt")->resource, kLogTemplate);
    EXPECT_EQ(template_for_file("setup.vsu")->filter_name(), "VME Chassis Setup(*.vsu)");
    EXPECT_EQ(template_for_file("noext"), nullptr);
    EXPECT_EQ(find_template(166)->extension(), "");  // no files of its own
    EXPECT_EQ(find_template(kLogTemplate)->document_name(), "TarnwickLog");
}

TEST(VdriveCheck, NeedsFatTheSerialAndTheLabel) {
    testing::TempDir tmp;
    const fs::path root = tmp.path();
    if (::setxattr(root.c_str(), "user.volume.filesystem", "FAT", 3, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on " << root;
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", TARNWICK_VDRIVE_SERIAL);
    auto set = [&](const char* name, std::string_view value) {
        ASSERT_EQ(::setxattr(root.c_str(), name, value.data(), value.size(), 0), 0);
    };
    set("user.volume.serial", serial);
    set("user.volume.label", "Q7-TARNWICK");
    EXPECT_TRUE(is_vdrive(root));
    set("user.volume.label", "q7-tarnwick");
    EXPECT_FALSE(is_vdrive(root));
    set("user.volume.label", "Q7-TARNWICK");
    set("user.volume.serial", "12345678");
    EXPECT_FALSE(is_vdrive(root));
    set("user.volume.serial", serial);
    set("user.volume.filesystem", "NTFS");
    EXPECT_FALSE(is_vdrive(root));
    EXPECT_FALSE(is_vdrive(tmp.path() / "missing"));
}

}  // namespace
}  // namespace tarnwick::assistant

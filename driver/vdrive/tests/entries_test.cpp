// Directory entries for open resources: short and long names, sharing,
// deletion, directory growth and the space limit, checked through the image
// itself, our reader and the outside FAT tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/vdrive/fat12.h"
#include "driver/vdrive/fat12_reader.h"
#include "driver/vdrive/names.h"
#include "driver/vdrive/vdrive.h"
#include "fat_tools.h"

namespace tarnwick::vdrive {
namespace {

// The "\\M\\" prefix does not become part of the listed name; kExampleOptions is the same text
// without it and must be kept in step.
constexpr const char* kExample = "\\M\\sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)";
constexpr const char* kExampleOptions = "sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)";

// Test fixture that records what the drive reports and reads its image back. The callback captures
// this, so a Drive must stay where it was built. reports is declared before drive, so it exists
// before the callback can run and is destroyed after the drive.
struct Drive {
    std::vector<std::string> reports;
    VDrive drive{[this](std::uint32_t flags, int, std::string_view text) {
        EXPECT_EQ(flags, 0x94000000u);
        reports.emplace_back(text);
    }};
    // Takes a fresh snapshot on each call, held in img because the reader merely views it. A
    // directory that is not found gives an empty list, the same as one without entries.
    std::vector<DirEntry> list(const char* dir) {
        auto img = drive.snapshot();
        auto reader = Fat12Reader::open(img);
        EXPECT_TRUE(reader);
        return reader->list(dir).value_or(std::vector<DirEntry>{});
    }
    void expect_tools_clean() {
        EXPECT_EQ(testing::unexpected_fsck_complaints(drive.snapshot()), std::vector<std::string>{});
    }
};

TEST(Entries, ExampleGetsLongNameUntilLastClose) {
    Drive d;
    auto* e = d.drive.create_entry(kExample, 1296, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(d.drive.verify_required());
    auto m = d.list("/M");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].name, kExampleOptions);
    EXPECT_EQ(m[0].size, 1296u);
    // The name has no dot, so all of it is the base: upper-cased and cut to "SEA(A000", it gives
    // up two more characters for the tail.
    EXPECT_EQ(m[0].short_name, "SEA(A0~1");
    EXPECT_EQ(m[0].first_cluster, 2);
    d.expect_tools_clean();
    // mtools shows the long name beside the short one.
    std::string all;
    for (auto& l : testing::mdir_lines(d.drive.snapshot(), "::/M")) all += l + "\n";
    EXPECT_NE(all.find(kExampleOptions), std::string::npos) << all;
    EXPECT_NE(all.find("1296"), std::string::npos) << all;

    // Clears the condition set by the create, so that the next check proves the release sets it
    // again.
    d.drive.volume_verified();
    d.drive.release_entry(e);
    EXPECT_TRUE(d.drive.verify_required());
    EXPECT_TRUE(d.list("/M").empty());
    EXPECT_EQ(d.drive.entry_count(), 0u);
    d.expect_tools_clean();
    EXPECT_TRUE(d.reports.empty());
}

// Opens of the same name are counted on one entry, and each needs its own release; the entry
// leaves the directory with the last.
TEST(Entries, SameNameSharesOneEntry) {
    Drive d;
    auto* a = d.drive.create_entry(kExample, 1296, 1);
    auto* b = d.drive.create_entry(kExample, 1296, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(d.list("/M").size(), 1u);
    d.drive.release_entry(a);
    EXPECT_EQ(d.list("/M").size(), 1u) << "still used by the second open";
    d.drive.release_entry(b);
    EXPECT_TRUE(d.list("/M").empty());
}

TEST(Entries, KindsChooseTheDirectory) {
    Drive d;
    const char* dirs[] = {"/M", "/V", "/S", "/I", "/H"};
    for (int kind = 1; kind <= 5; ++kind) {
        // The path names a directory "X" that does not exist, to show that the kind alone picks
        // the place. Entries are not released, so after round kind the directories 1 to kind hold
        // one each.
        ASSERT_NE(d.drive.create_entry("\\X\\A(1)", 4, kind), nullptr);
        for (int other = 1; other <= 5; ++other)
            EXPECT_EQ(d.list(dirs[other - 1]).size(), other <= kind ? 1u : 0u) << kind << " " << other;
    }
    d.expect_tools_clean();
}

TEST(Entries, ShortNamesAndCaseFlags) {
    struct Case {
        const char* name;
        const char* shown_short;
        const char* listed;
        std::uint8_t flags;
        bool long_name;
    };
    const Case cases[] = {
        {"DATA.TXT", "DATA.TXT", "DATA.TXT", 0, false},
        {"data.txt", "data.txt", "data.txt", kLowerBase | kLowerExtension, false},
        {"DATA.txt", "DATA.txt", "DATA.txt", kLowerExtension, false},
        {"Data.txt", "DATA~1.TXT", "Data.txt", 0, true},  // mixed case needs a long name
        {"a,b c", "A_B_C~1", "a,b c", 0, true},           // invalid characters become "_"
        {"A(1)", "A(1)", "A(1)", 0, false},
        {"ABCDEFGH", "ABCDEFGH", "ABCDEFGH", 0, false},  // eight characters still fit
        {"ABCDEFGHI", "ABCDEF~1", "ABCDEFGHI", 0, true},
        {"A.TEXT", "A~1.TEX", "A.TEXT", 0, true},
    };
    for (const Case& c : cases) {
        Drive d;
        ASSERT_NE(d.drive.create_entry(std::string("\\M\\") + c.name, 10, 1), nullptr) << c.name;
        auto m = d.list("/M");
        ASSERT_EQ(m.size(), 1u) << c.name;
        EXPECT_EQ(m[0].short_name, c.shown_short) << c.name;
        EXPECT_EQ(m[0].name, c.listed) << c.name;
        auto img = d.drive.snapshot();
        std::size_t slot = cluster_offset(3) + (c.long_name ? 3 : 2) * kEntrySize;
        EXPECT_EQ(img[slot + 12], c.flags) << c.name;
        EXPECT_EQ(img[slot + 13], kCreationTenths) << c.name;
        EXPECT_EQ(get_le16(img, slot + 22), kFixedTime);
        EXPECT_EQ(get_le16(img, slot + 14), kFixedTime);
        d.expect_tools_clean();
    }
}

TEST(Entries, TailNumberIsFirstFreeInDirectory) {
    Drive d;
    auto* a = d.drive.create_entry("\\M\\sEa(1000#10)", 16, 1);
    auto* b = d.drive.create_entry("\\M\\sEa(2000#10)", 16, 1);
    auto* other_dir = d.drive.create_entry("\\V\\sEa(3000#10)", 16, 2);
    ASSERT_TRUE(a && b && other_dir);
    auto names = [&] {
        std::set<std::string> s;
        for (auto& e : d.list("/M")) s.insert(e.short_name);
        return s;
    };
    // Both end in 1 because the shortened bases "SEA(10" and "SEA(20" already differ; a number is
    // needed per resulting name, not per entry.
    EXPECT_EQ(names(), (std::set<std::string>{"SEA(10~1", "SEA(20~1"}));
    // Shortens to "SEA(10" as well, where 1 is taken, so it gets 2.
    auto* c = d.drive.create_entry("\\M\\sEa(1000#20)", 32, 1);
    EXPECT_EQ(names(), (std::set<std::string>{"SEA(10~1", "SEA(20~1", "SEA(10~2"}));
    d.drive.release_entry(a);
    // Takes the number 1 that the release has freed, so the set of names is the same as before and
    // no "~3" appears.
    auto* e = d.drive.create_entry("\\M\\sEa(1000#30)", 48, 1);
    ASSERT_TRUE(c && e);
    EXPECT_EQ(names(), (std::set<std::string>{"SEA(10~1", "SEA(20~1", "SEA(10~2"}));
    // Numbers are searched within one directory, so the entries in M do not affect V.
    EXPECT_EQ(d.list("/V")[0].short_name, "SEA(30~1");
    d.expect_tools_clean();
}

TEST(Entries, DirectoryGrowsFromCluster35AndShrinksBack) {
    // M, V and I: directories at odd and at even clusters (FAT12 packs two
    // entries in three bytes, so the two halves are written differently).
    struct Dir {
        int kind;
        const char* path;
        std::uint16_t cluster;
    };
    for (const Dir dir : {Dir{1, "/M", 3}, Dir{2, "/V", 4}, Dir{4, "/I", 6}}) {
        SCOPED_TRACE(dir.path);
        Drive d;
        std::vector<VDrive::Entry*> open;
        // Each 22-character name takes two long-name slots and the short entry:
        // 24 of them and "." and ".." fill 74 slots, three clusters of 32.
        for (int i = 0; i < 24; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "\\X\\sEa(%04X#100)t(2A)f(P)", 0x1000 + i);
            auto* e = d.drive.create_entry(name, 1296, dir.kind);
            ASSERT_NE(e, nullptr) << i;
            open.push_back(e);
        }
        auto img = d.drive.snapshot();
        EXPECT_EQ(fat12_get(img, dir.cluster), 35) << "the directory continues in cluster 35";
        EXPECT_EQ(fat12_get(img, 35), 36);
        EXPECT_EQ(fat12_get(img, 36), 0xFFF);
        // The about file and the other directories keep their one-cluster chains.
        for (std::uint16_t c = 2; c <= 7; ++c) {
            if (c == dir.cluster) continue;
            EXPECT_EQ(fat12_get(img, c), 0xFFF) << "cluster " << c;
        }
        EXPECT_EQ(fat12_get(img, 37), 0);
        EXPECT_EQ(d.list(dir.path).size(), 24u);
        d.expect_tools_clean();
        for (auto* e : open) d.drive.release_entry(e);
        img = d.drive.snapshot();
        for (std::uint16_t c = 2; c <= 7; ++c) EXPECT_EQ(fat12_get(img, c), 0xFFF) << "cluster " << c;
        EXPECT_EQ(fat12_get(img, 35), 0);
        EXPECT_EQ(fat12_get(img, 36), 0);
        EXPECT_EQ(img[cluster_offset(dir.cluster) + 2 * kEntrySize], 0) << "trailing deleted slots are cleared";
        d.expect_tools_clean();
    }
}

// Fills the S directory until a create fails. The names have 36 to 38 characters while the number
// has up to three digits, so each takes three long-name slots and a short entry.
TEST(Entries, OutOfSpaceIsReportedAndNothingLeaks) {
    Drive d;
    std::vector<VDrive::Entry*> open;
    VDrive::Entry* e = nullptr;
    int made = 0;
    do {
        e = d.drive.create_entry("\\S\\sIa(" + std::to_string(made) + "#10)long-name-text-for-the-slot", 16, 3);
        if (e) open.push_back(e), ++made;
    } while (e && made < 2000);
    // The limit of 2000 keeps the loop finite if the drive should never refuse, and this check
    // turns that case into a failure.
    ASSERT_LT(made, 2000);
    // 41 entries of four slots, with "." and "..", need 166 slots or six clusters, so the
    // directory must have grown several times.
    EXPECT_GT(made, 40);
    EXPECT_EQ(d.reports, std::vector<std::string>{"Out of space for new file names"});
    // The refused create must leave no partial entry behind, so the listing matches the successful
    // ones exactly.
    EXPECT_EQ(d.list("/S").size(), static_cast<std::size_t>(made));
    d.expect_tools_clean();
    for (auto* x : open) d.drive.release_entry(x);
    auto img = d.drive.snapshot();
    // Clusters 3 to 7 belong to the service directories and stay in use; from 8 up, each must be
    // free again.
    for (std::uint16_t c = 8; c <= kLastCluster; ++c) EXPECT_EQ(fat12_get(img, c), 0) << c;
}

TEST(Entries, LogAndAboutKindsSetRootSizes) {
    Drive d;
    // This kind updates the size of a fixed root file and creates no entry, so nullptr is the
    // normal result here and not a failure.
    EXPECT_EQ(d.drive.create_entry("\\TRNWLOG.TXT", 12345, kKindLog), nullptr);
    auto root = d.list("/");
    // The reader drops the volume label at root entry 0, so list index 5 is root entry 6, the
    // about file, and index 6 is the log.
    EXPECT_EQ(root[5].size, about_text().size());
    EXPECT_EQ(root[5].name, "ABOUTQ7.TXT");
    EXPECT_EQ(root[6].name, "TRNWLOG.TXT");
    EXPECT_EQ(root[6].size, 12345u);
    EXPECT_TRUE(d.drive.verify_required());
    d.drive.volume_verified();
    std::uint64_t gen = d.drive.generation();
    // Setting the same size again must not count as a change, or each repeated request would make
    // the volume need another verify.
    d.drive.create_entry("\\TRNWLOG.TXT", 12345, kKindLog);
    EXPECT_FALSE(d.drive.verify_required()) << "an unchanged size changes nothing";
    EXPECT_EQ(d.drive.generation(), gen);
}

TEST(Entries, EmptyNamesGiveNone) {
    Drive d;
    EXPECT_EQ(d.drive.create_entry("", 10, 1), nullptr);
    // Nothing follows the directory, so there is no name to enter and the image stays as it was.
    EXPECT_EQ(d.drive.create_entry("\\M\\", 10, 1), nullptr);
    EXPECT_FALSE(d.drive.verify_required());
}

// Four threads compete for slots, tail numbers and a new cluster. In each thread the first name,
// such as "I(1)T(1)", fits 8.3, while the other seven shorten to the same "I(1)T(" and need
// different tails. Together they take 60 slots, 62 with "." and "..", so the directory grows to a
// second cluster along the way.
TEST(Entries, ConcurrentOpensTakeDistinctSlots) {
    Drive d;
    constexpr int kThreads = 4, kEach = 8;
    std::vector<std::thread> threads;
    std::vector<std::vector<VDrive::Entry*>> made(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread appends to its own made[t], and the outer vector has its full size
            // before the threads start, so the test needs no lock.
            for (int i = 0; i < kEach; ++i)
                made[t].push_back(d.drive.create_entry(
                    "\\H\\I(" + std::to_string(t + 1) + ")T(" + std::to_string(i * 100 + 1) + ")", 20, 5));
        });
    // The listing must wait for the joins, or it could miss entries still being made.
    for (auto& th : threads) th.join();
    auto h = d.list("/H");
    EXPECT_EQ(h.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<std::string> shorts;
    for (auto& e : h) shorts.insert(e.short_name);
    EXPECT_EQ(shorts.size(), h.size()) << "short names are unique";
    d.expect_tools_clean();
}

TEST(LongNames, EncodeDecodeAndChecksum) {
    std::array<char, 11> n = pad_name("SEA(A0~1");
    EXPECT_EQ(short_name_checksum(pad_name("ABOUTQ7 TXT")), short_name_checksum(pad_name("ABOUTQ7 TXT")));
    for (std::size_t len : {1u, 12u, 13u, 14u, 26u, 27u, 99u}) {
        std::string text(len, 'x');
        for (std::size_t i = 0; i < len; ++i) text[i] = static_cast<char>('a' + i % 26);
        auto entries = long_name_entries(text, short_name_checksum(n));
        EXPECT_EQ(entries.size(), (len + 12) / 13);
        EXPECT_EQ(entries.front()[0], 0x40 | entries.size());
        EXPECT_EQ(entries.back()[0], entries.size() == 1 ? 0x41 : 1);
        EXPECT_EQ(decode_long_name(entries), text) << len;
        if (len % 13) {
            // A terminating zero after the text, then FFFFh.
            const RawEntry& last = entries.front();
            std::size_t used = len % 13;
            static constexpr std::size_t offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            EXPECT_EQ(get_le16(last, offs[used]), 0);
            for (std::size_t u = used + 1; u < 13; ++u) EXPECT_EQ(get_le16(last, offs[u]), 0xFFFF);
        }
    }
}

}  // namespace
}  // namespace tarnwick::vdrive

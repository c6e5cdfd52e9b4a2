// The fresh V drive image, field by field, and as the outside FAT tools see it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/vdrive/fat12.h"
#include "driver/vdrive/fat12_reader.h"
#include "driver/vdrive/vdrive.h"
#include "fat_tools.h"

namespace tarnwick::vdrive {
namespace {

// Takes exactly n bytes, zeros and padding spaces included, so a comparison also checks how a
// fixed-width field is filled.
std::string bytes_at(const std::array<std::uint8_t, kImageSize>& img, std::size_t off, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(img.data() + off), n);
}

TEST(FreshImage, BootRecordFields) {
    VDrive drive;
    auto img = drive.snapshot();
    std::span<const std::uint8_t> s(img);
    EXPECT_EQ(img[0], 0xEB);
    EXPECT_EQ(img[1], 0x3C);
    EXPECT_EQ(img[2], 0x90);
    EXPECT_EQ(bytes_at(img, 3, 8), "Q7Works ");
    struct Field {
        std::size_t off, width;
        std::uint32_t value;
        const char* what;
    };
    const Field fields[] = {
        {11, 2, 512, "bytes per sector"},
        {13, 1, 2, "sectors per cluster"},
        {14, 2, 1, "reserved sectors"},
        {16, 1, 1, "FAT copies"},
        {17, 2, 32, "root entries"},
        {19, 2, 128, "total sectors"},
        {21, 1, 0xF8, "media"},
        {22, 2, 1, "sectors per FAT"},
        {24, 2, 32, "sectors per track"},
        {26, 2, 2, "heads"},
        {38, 1, 0x29, "extended signature"},
        {39, 4, kVolumeSerialNumber, "serial number"},
        {510, 2, 0xAA55, "signature"},
    };
    for (const Field& f : fields) {
        std::uint32_t v = f.width == 1 ? s[f.off] : f.width == 2 ? get_le16(s, f.off) : get_le32(s, f.off);
        EXPECT_EQ(v, f.value) << f.what;
    }
    EXPECT_EQ(bytes_at(img, 43, 11), "Tarnwick   ");
    EXPECT_EQ(bytes_at(img, 54, 8), "FAT12   ");
    EXPECT_EQ(img[512], 0xF8);
    EXPECT_EQ(img[513], 0xFF);
    EXPECT_EQ(img[514], 0xFF);
}

TEST(FreshImage, RootDirectoryAndFat) {
    VDrive drive;
    auto img = drive.snapshot();
    std::span<const std::uint8_t> s(img);
    struct Row {
        const char* name;
        std::uint8_t attr;
        std::uint16_t cluster;
    };
    const Row rows[] = {{"Q7-TARNWICK", 0x08, 0}, {"M          ", 0x10, 3}, {"V          ", 0x10, 4},
                        {"S          ", 0x10, 5}, {"I          ", 0x10, 6}, {"H          ", 0x10, 7},
                        {"ABOUTQ7 TXT", 0x00, 2}, {"TRNWLOG TXT", 0x00, 2}};
    std::size_t about_size = about_text().size();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        std::size_t e = kRootOffset + i * kEntrySize;
        EXPECT_EQ(bytes_at(img, e, 11), rows[i].name);
        EXPECT_EQ(img[e + 11], rows[i].attr) << rows[i].name;
        EXPECT_EQ(get_le16(s, e + 22), 0x8BE0) << rows[i].name;
        EXPECT_EQ(get_le16(s, e + 24), 0x12FF) << rows[i].name;
        if (rows[i].attr != 0x08) {
            EXPECT_EQ(get_le16(s, e + 26), rows[i].cluster) << rows[i].name;
        }
        EXPECT_EQ(get_le32(s, e + 28), rows[i].attr == 0 ? about_size : 0u) << rows[i].name;
    }
    EXPECT_EQ(img[kRootOffset + 8 * kEntrySize], 0) << "nothing after the log file";
    for (std::uint16_t c = 2; c <= 7; ++c) EXPECT_EQ(fat12_get(s, c), 0xFFF) << c;
    for (std::uint16_t c = 8; c <= kLastCluster; ++c) EXPECT_EQ(fat12_get(s, c), 0) << c;
    // Each service directory begins with "." (itself) and ".." (cluster 0).
    for (std::uint16_t c = 3; c <= 7; ++c) {
        std::size_t d = cluster_offset(c);
        EXPECT_EQ(bytes_at(img, d, 11), ".          ");
        EXPECT_EQ(get_le16(s, d + 26), c);
        EXPECT_EQ(bytes_at(img, d + 32, 11), "..         ");
        EXPECT_EQ(get_le16(s, d + 32 + 26), 0);
        EXPECT_EQ(img[d + 11], 0x10);
        EXPECT_EQ(get_le16(s, d + 24), 0x12FF);
    }
    EXPECT_EQ(bytes_at(img, cluster_offset(2), about_size), about_text());
    EXPECT_EQ(about_text().rfind("Tarnwick, Version 4.2\r\n", 0), 0u);
}

TEST(FreshImage, OutsideToolsReadIt) {
    VDrive drive;
    auto img = drive.snapshot();
    // Comparing with an empty list, not just testing for emptiness, makes a failure print the
    // complaints themselves.
    EXPECT_EQ(testing::unexpected_fsck_complaints(img), std::vector<std::string>{});
    auto lines = testing::mdir_lines(img, "::/");
    std::string all;
    for (auto& l : lines) all += l + "\n";
    EXPECT_NE(all.find("Volume in drive : is Q7-TARNWICK"), std::string::npos) << all;
    // The space after the letter keeps other lines that merely begin with that letter from
    // matching.
    for (const char* dir : {"M ", "V ", "S ", "I ", "H "}) {
        bool found = false;
        for (auto& l : lines)
            if (l.rfind(dir, 0) == 0 && l.find("<DIR>") != std::string::npos &&
                l.find("1989-07-31  17:31") != std::string::npos)
                found = true;
        EXPECT_TRUE(found) << dir << "\n" << all;
    }
    // mdir pads the name to eight characters and adds a space before the extension, hence two
    // spaces after a seven-letter name.
    EXPECT_NE(all.find("ABOUTQ7  TXT"), std::string::npos) << all;
    EXPECT_NE(all.find("TRNWLOG  TXT"), std::string::npos) << all;
}

// Reads the image back through the project's own reader, from the label down to file contents.
TEST(FreshImage, ReaderListsRootAndReadsAbout) {
    VDrive drive;
    auto img = drive.snapshot();
    auto reader = Fat12Reader::open(img);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->volume_label(), "Q7-TARNWICK");
    auto root = reader->list("/");
    ASSERT_TRUE(root);
    std::vector<std::string> names;
    for (auto& e : *root) names.push_back(e.name);
    // The volume label is in the root directory too, but the listing must leave it out.
    EXPECT_EQ(names, (std::vector<std::string>{"M", "V", "S", "I", "H", "ABOUTQ7.TXT", "TRNWLOG.TXT"}));
    // The lower-case path must find the upper-case entry.
    auto about = reader->find("/aboutq7.txt");
    ASSERT_TRUE(about);
    auto bytes = reader->read_file(*about);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), about_text());
    // The directory holds "." and "..", which the listing must not show.
    EXPECT_TRUE(reader->list("/M")->empty());
    // Listing a missing name or a plain file must give no result, as opposed to the empty list of
    // an empty directory.
    EXPECT_FALSE(reader->list("/X"));
    EXPECT_FALSE(reader->list("/ABOUTQ7.TXT"));
}

}  // namespace
}  // namespace tarnwick::vdrive

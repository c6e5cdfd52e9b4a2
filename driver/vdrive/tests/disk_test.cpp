// The disk requests of the V drive's disk device.
#include <gtest/gtest.h>

#include <vector>

#include "driver/vdrive/fat12.h"
#include "driver/vdrive/vdrive.h"

namespace tarnwick::vdrive {
namespace {

using namespace platform;

TEST(Disk, ReadsWritesAndVerify) {
    VDrive drive;
    std::vector<std::uint8_t> buf(1024);
    auto r = drive.read(0, buf);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 1024u);
    auto img = drive.snapshot();
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), img.begin()));

    std::vector<std::uint8_t> junk(512, 0xAB);
    auto w = drive.write(512, junk);
    EXPECT_EQ(w.status, STATUS_SUCCESS);
    EXPECT_EQ(w.information, 512u);
    EXPECT_EQ(drive.snapshot(), img) << "writes leave the image unchanged";

    struct Bad {
        std::uint64_t offset;
        std::size_t length;
    };
    for (Bad b : {Bad{0, 100}, Bad{kImageSize - 512, 1024}, Bad{kImageSize, 512}, Bad{~0ull - 100, 512}}) {
        std::vector<std::uint8_t> x(b.length);
        EXPECT_EQ(drive.read(b.offset, x).status, STATUS_INVALID_PARAMETER) << b.offset << "+" << b.length;
        EXPECT_EQ(drive.write(b.offset, x).status, STATUS_INVALID_PARAMETER) << b.offset << "+" << b.length;
    }
    std::vector<std::uint8_t> last(512);
    EXPECT_EQ(drive.read(kImageSize - 512, last).status, STATUS_SUCCESS);

    // After a change every request answers "verify required" until the
    // volume was verified, unless it overrides the check.
    ASSERT_NE(drive.create_entry("\\M\\A(1)", 4, 1), nullptr);
    EXPECT_EQ(drive.read(0, buf).status, STATUS_VERIFY_REQUIRED);
    EXPECT_EQ(drive.write(0, junk).status, STATUS_VERIFY_REQUIRED);
    EXPECT_EQ(drive.device_control(IOCTL_DISK_CHECK_VERIFY, {}, {}).status, STATUS_VERIFY_REQUIRED);
    EXPECT_EQ(drive.read(0, buf, true).status, STATUS_SUCCESS);
    drive.volume_verified();
    EXPECT_EQ(drive.read(0, buf).status, STATUS_SUCCESS);
    EXPECT_EQ(drive.device_control(IOCTL_DISK_CHECK_VERIFY, {}, {}).status, STATUS_SUCCESS);
}

TEST(Disk, DeviceControls) {
    VDrive drive;
    std::vector<std::uint8_t> out(32, 0xEE);
    for (std::uint32_t code : {IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_DISK_GET_MEDIA_TYPES}) {
        auto r = drive.device_control(code, {}, std::span(out).first(24));
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.information, 24u);
        EXPECT_EQ(get_le32(out, 0), 2u);
        EXPECT_EQ(get_le32(out, 4), 0u);
        EXPECT_EQ(get_le32(out, 8), 11u);
        EXPECT_EQ(get_le32(out, 12), 2u);
        EXPECT_EQ(get_le32(out, 16), 32u);
        EXPECT_EQ(get_le32(out, 20), 512u);
        EXPECT_EQ(drive.device_control(code, {}, std::span(out).first(23)).status, STATUS_INVALID_PARAMETER);
    }
    auto p = drive.device_control(IOCTL_DISK_GET_PARTITION_INFO, {}, out);
    ASSERT_EQ(p.status, STATUS_SUCCESS);
    EXPECT_EQ(p.information, 32u);
    EXPECT_EQ(get_le32(out, 0) | get_le32(out, 4), 0u);
    EXPECT_EQ(get_le32(out, 8), 0x10000u);
    EXPECT_EQ(get_le32(out, 16), 0u);
    EXPECT_EQ(get_le32(out, 20), 1u);
    EXPECT_EQ(out[24], 1);
    EXPECT_EQ(out[25], 0);
    EXPECT_EQ(out[26], 1);
    EXPECT_EQ(out[27], 0);
    EXPECT_EQ(drive.device_control(IOCTL_DISK_GET_PARTITION_INFO, {}, std::span(out).first(31)).status,
              STATUS_INVALID_PARAMETER);

    std::vector<std::uint8_t> verify(16, 0);
    put_le32(verify, 0, 1024);
    put_le32(verify, 8, 2048);
    EXPECT_EQ(drive.device_control(IOCTL_DISK_VERIFY, verify, {}).status, STATUS_SUCCESS);
    put_le32(verify, 0, kImageSize - 512);
    EXPECT_EQ(drive.device_control(IOCTL_DISK_VERIFY, verify, {}).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(drive.device_control(0x00070020, {}, out).status, STATUS_INVALID_DEVICE_REQUEST);
}

// The listener counts image changes, not calls: the second create and the first release alter just
// the number of users, so they stay silent.
TEST(Disk, ChangeListenerSeesEveryChange) {
    VDrive drive;
    int calls = 0;
    drive.set_change_listener([&] { ++calls; });
    auto* e = drive.create_entry("\\M\\A(1)", 4, 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(drive.create_entry("\\M\\A(1)", 4, 1), e);
    EXPECT_EQ(calls, 1) << "sharing an entry changes nothing";
    drive.release_entry(e);
    EXPECT_EQ(calls, 1);
    drive.release_entry(e);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tarnwick::vdrive

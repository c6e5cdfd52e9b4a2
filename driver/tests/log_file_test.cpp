#include "driver/logging/log_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace tarnwick::driver {
namespace {

using namespace platform;

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("tw_logfile_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "TarnwickLog.txt";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write(std::string_view text) { std::ofstream(path_, std::ios::binary) << text; }

    std::filesystem::path dir_;
    std::filesystem::path path_;
};

TEST_F(LogFileTest, OpenGivesSizeAndReadsServeTheBytes) {
    write("first line\r\nsecond line\r\n");
    LogFile log(path_);
    const auto opened = log.open();
    ASSERT_EQ(opened.status, STATUS_SUCCESS);
    EXPECT_EQ(opened.size, 25u);

    std::vector<std::uint8_t> buf(6);
    // Offset 12 is just past "first line\r\n".
    const auto r = log.read(12, buf);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + r.bytes), "second");

    // The file is reopened for each read: growth is seen at once.
    write("first line\r\nsecond line\r\nthird\r\n");
    std::vector<std::uint8_t> tail(100);
    // Offset 25 was the end of the file before it grew; the 100-byte buffer gets only the 7 new
    // bytes.
    const auto t = log.read(25, tail);
    ASSERT_EQ(t.status, STATUS_SUCCESS);
    EXPECT_EQ(std::string(tail.begin(), tail.begin() + t.bytes), "third\r\n");
}

TEST_F(LogFileTest, Failures) {
    LogFile missing(path_);
    EXPECT_EQ(missing.open().status, STATUS_OBJECT_NAME_NOT_FOUND);
    std::vector<std::uint8_t> buf(8);
    // A read of a missing file gives a different status from open.
    EXPECT_EQ(missing.read(0, buf).status, STATUS_SHARING_VIOLATION);

    write("abc");
    LogFile log(path_);
    EXPECT_EQ(log.read(3, buf).status, STATUS_END_OF_FILE);     // at the end
    EXPECT_EQ(log.read(1000, buf).status, STATUS_END_OF_FILE);  // beyond it
    // An empty buffer gives end of file even at offset 0 of a file with data.
    EXPECT_EQ(log.read(0, std::span<std::uint8_t>()).status, STATUS_END_OF_FILE);
    EXPECT_EQ(LogFile::write(), STATUS_ACCESS_DENIED);
    EXPECT_NE(LogFile(dir_).open().status, STATUS_SUCCESS);  // a directory is no log file
}

}  // namespace
}  // namespace tarnwick::driver

// Slave files through the real V drive mount: the daemon serves \S\ names.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/fuse/tests/mounted_host.h"

namespace tarnwick::frontend::testing {
namespace {

using SlaveMount = MountedHost;

class Said {
public:
    explicit Said(driver::ErrorReporter& reporter) : reporter_(reporter) {
        handle_ = reporter_.add_listener([this](const driver::Report& r) {
            std::lock_guard lock(mutex_);
            lines_.push_back(daemon::ConsoleLog::line_of(r));
        });
    }
    ~Said() { reporter_.remove_listener(handle_); }
    bool contains(const std::string& text) {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

private:
    driver::ErrorReporter& reporter_;
    int handle_ = 0;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(SlaveMount, DisablingAndRefusedOffersThroughTheMount) {
    TW_REQUIRE_FUSE();
    start(false);
    Said said(host_->driver().reporter());
    // The default chassis cannot offer memory: refused with the back-end's
    // reason and the driver's.
    errno = 0;
    EXPECT_LT(::open((vdrive_ / "S" / "sEA(#100)").c_str(), O_RDWR | O_CLOEXEC), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(said.contains("The system couldn't handle offering the particular VME range in the desired way."));

    // An open that disables the slave interface offers nothing: its first
    // read is an empty assignment record, and other slave opens are refused
    // while it is open.
    const int x = ::open((vdrive_ / "S" / "X").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(x, 0) << errno;
    char record[16];
    std::fill(std::begin(record), std::end(record), '\x55');
    EXPECT_EQ(::read(x, record, sizeof record), 16);
    EXPECT_TRUE(std::all_of(std::begin(record), std::end(record), [](char c) { return c == 0; }));
    errno = 0;
    EXPECT_LT(::open((vdrive_ / "S" / "sEA(#100)").c_str(), O_RDWR | O_CLOEXEC), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(said.contains("A supervisory process disabled all VME slave operations."));
    ::close(x);
}

}  // namespace
}  // namespace tarnwick::frontend::testing

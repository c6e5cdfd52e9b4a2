#pragma once
// tarnwickd's host in the test process on its built-in chassis, with its
// state and the V drive's mount point in a fresh temporary directory.  A
// test fixture changes the options in configure(); without /dev/fuse its
// tests are skipped.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "daemon/host.h"

namespace tarnwick::daemon::testing {

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) GTEST_SKIP() << "/dev/fuse is not available: no tarnwickd host";
        ::close(fuse);
        char dir[] = "/tmp/tw-host-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        Options o;
        o.state_dir = dir_;
        o.vdrive = dir_ / "V";
        configure(o);
        host_ = std::make_unique<Host>(o);
        std::string error;
        ASSERT_TRUE(host_->start(error)) << error;
    }
    void TearDown() override {
        if (host_) host_->stop();
        host_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    virtual void configure(Options&) {}

    // A resource below a service directory of the V drive.
    int open_file(const char* dir, const std::string& name, int flags = O_RDWR) {
        return ::open((dir_ / "V" / dir / name).c_str(), flags | O_CLOEXEC);
    }

    std::filesystem::path dir_;
    std::unique_ptr<Host> host_;
};

}  // namespace tarnwick::daemon::testing

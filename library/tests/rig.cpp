#include "library/tests/rig.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "library/include/tarnwick.h"
#include "library/src/chassis.h"
#include "protocol/command_client.h"

namespace tarnwick::library::testing {

SettingsFile::SettingsFile(std::filesystem::path file) : file_(std::move(file)), registry_(file_) {
    ::setenv(TARNWICK_REGISTRY_ENV, file_.c_str(), 1);
}

SettingsFile::~SettingsFile() { ::unsetenv(TARNWICK_REGISTRY_ENV); }

std::string SettingsFile::key(std::string_view key) {
    return "HKLM\\System\\CurrentControlSet\\Services\\Tarnwick\\" + std::string(key);
}

void SettingsFile::set(std::string_view key, std::string_view name, const std::string& value) {
    ASSERT_EQ(registry_.set_value(SettingsFile::key(key), name, platform::RegValue::sz(value)), 0u);
    ::chmod(file_.c_str(), 0644);
}

void DaemonRig::SetUp() {
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) GTEST_SKIP() << "/dev/fuse is not available: no FUSE mount tests";
    ::close(fuse);
    char dir[] = "/tmp/tw-library-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    daemon::Options o;
    o.state_dir = dir_;
    o.vdrive = dir_ / "V";
    o.map_socket = dir_ / "map.sock";
    host_ = std::make_unique<daemon::Host>(o);
    std::string error;
    ASSERT_TRUE(host_->start(error)) << error;
    ::setenv(TARNWICK_MAP_SOCKET_ENV, o.map_socket->c_str(), 1);
    ::unsetenv(TARNWICK_VDRIVE_ENV);
    settings_ = std::make_unique<SettingsFile>(dir_ / "settings.reg");
    settings_->set("Roots", "V:", (dir_ / "V").string());
    end_every_chassis();
}

void DaemonRig::TearDown() {
    end_every_chassis();
    settings_.reset();
    ::unsetenv(TARNWICK_MAP_SOCKET_ENV);
    if (host_) host_->stop();
    host_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::filesystem::path DaemonRig::vpath(const char* dir, const std::string& name) const {
    return dir_ / "V" / dir / name;
}

std::string DaemonRig::master_read(std::uint32_t address, std::size_t n) {
    const int fd = ::open(vpath("M", "sEa(8000#100000)t(4)f(B)").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << errno;
    std::string out(n, '\0');
    EXPECT_EQ(::pread(fd, out.data(), n, address - 0x8000), static_cast<ssize_t>(n));
    ::close(fd);
    return out;
}

void DaemonRig::master_write(std::uint32_t address, const std::string& bytes) {
    const int fd = ::open(vpath("M", "sEa(8000#100000)t(4)f(B)").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), address - 0x8000), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::string DaemonRig::chassis(const std::string& command) {
    command_wire::Client c;
    if (!c.connect(host_->options().chassis_socket_path().string()) || !c.command(command)) return "";
    std::string last;
    while (auto r = c.next()) {
        if (r->empty()) continue;
        if ((*r)[0] == command_wire::kDone) return r->size() > 1 ? r->substr(1) : last;
        if ((*r)[0] == command_wire::kFailed) return "failed: " + r->substr(1);
        if ((*r)[0] == command_wire::kLine) last = r->substr(1);
    }
    return "";
}

namespace {

// A guard against a party that never gets there, not a timing assumption.
template <class Done>
void wait_until(Done done, const char* what) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void DaemonRig::wait_for_pending_reads(std::size_t n) {
    wait_until([&] { return host_->events()->files().pending_reads() == n; }, "the event reads did not come");
}

void DaemonRig::wait_for_open_event_files(std::size_t n) {
    wait_until([&] { return host_->events()->files().open_files() == n; }, "the event files stayed open");
}

}  // namespace tarnwick::library::testing

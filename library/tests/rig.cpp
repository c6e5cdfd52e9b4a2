#include "library/tests/rig.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "library/include/tarnwick.h"
#include "library/src/chassis.h"
#include "library/src/kernelc_files.h"
#include "protocol/command_client.h"
#include "sim/chassis/chassis_control.h"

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

void DaemonRig::configure(daemon::Options& o) {
    o.model = model_;
    o.map_socket = dir_ / "map.sock";
}

void DaemonRig::SetUp() {
    HostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ::setenv(TARNWICK_MAP_SOCKET_ENV, (dir_ / "map.sock").c_str(), 1);
    ::unsetenv(TARNWICK_VDRIVE_ENV);
    settings_ = std::make_unique<SettingsFile>(dir_ / "settings.reg");
    settings_->set("Roots", "V:", (dir_ / "V").string());
    end_every_chassis();
}

void DaemonRig::TearDown() {
    end_every_chassis();
    settings_.reset();
    ::unsetenv(TARNWICK_MAP_SOCKET_ENV);
    HostTest::TearDown();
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

std::uint64_t DaemonRig::delivered_reads() const { return host_->events()->files().delivered_reads(); }

void DaemonRig::wait_for_delivered_reads(std::uint64_t before) {
    wait_until([&] { return delivered_reads() > before; }, "the occurrence was not delivered");
}

void DaemonRig::wait_for_open_event_files(std::size_t n) {
    wait_until([&] { return host_->events()->files().open_files() == n; }, "the event files stayed open");
}

void ChassisRig::SetUp() {
    DaemonRig::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const int fd = ::open(vpath("I", "C").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "this daemon runs no Kernel C programs";
    ::close(fd);
    wait_for_open_files(0);
}

void ChassisRig::TearDown() {
    set_service_timeout_for_tests(std::chrono::seconds(10));
    hide_vme_builtins_for_tests(false);
    DaemonRig::TearDown();
}

void ChassisRig::wait_for_open_files(std::size_t n) {
    wait_until([&] { return host_->dispatch()->open_files() == n; }, "the daemon's files stayed open");
}

std::string ChassisRig::current_root() {
    char root[TARNWICK_CHASSIS_ROOT_MAX + 1] = "x";
    get_vme_chassis(root);
    return root;
}

std::string ChassisRig::output_of(int fd) {
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

std::uint32_t ChassisRig::control(backends::VendorControlCode code, std::uint32_t arg, std::uint32_t word,
                                  platform::NTSTATUS* status) {
    driver::Driver& d = host_->driver();
    const platform::NTSTATUS s = d.vendor_ops().Vendor_Control(d.vendor_context(), code, arg, &word);
    if (status) *status = s;
    return word;
}

backends::SystemInformationRecord ChassisRig::system_information() {
    backends::SystemInformationRecord record{};
    driver::Driver& d = host_->driver();
    EXPECT_EQ(d.vendor_ops().Vendor_Control(d.vendor_context(), backends::VC_SYSTEM_INFORMATION, 0, &record), 0u);
    return record;
}

std::uint32_t ChassisRig::bridge_register(std::uint32_t offset) {
    const std::uint32_t base = control(backends::VC_REGISTER_BASE);
    return static_cast<std::uint32_t>(host_->machine().memory().read(base + offset, 4));
}

std::uint8_t ChassisRig::port(std::uint16_t number) {
    return static_cast<std::uint8_t>(host_->machine().ports().in(number, 1));
}

sim::vme::Backplane& ChassisRig::bus() { return host_->chassis_control()->bus(); }

bool ChassisRig::board_owns_bus() {
    const auto owner = bus().bus_owner();
    return owner && bus().master_name(*owner) == host_->machine().cpu_model();
}

}  // namespace tarnwick::library::testing

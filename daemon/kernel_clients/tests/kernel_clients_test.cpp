// The daemon's kernel client loader: which module files it refuses, and a
// host that loads the modules its options and its registry name, with
// the K files and handlers they leave removed at their unload.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "daemon/default_registry.h"
#include "daemon/host.h"
#include "daemon/kernel_clients/kernel_clients.h"
#include "driver/load/driver.h"
#include "driver/programs/kernel_handler_file.h"
#include "platform/registry.h"

namespace tarnwick::daemon {
namespace {

namespace fs = std::filesystem;

// The record's Linux layout is the public header's.
static_assert(sizeof(tarnwick_kernel_int_handler) == programs::KernelHandlerLayout::kSize);
static_assert(offsetof(tarnwick_kernel_int_handler, context) == programs::KernelHandlerLayout::kContext);
static_assert(offsetof(tarnwick_kernel_int_handler, kernel_isr_handler) == programs::KernelHandlerLayout::kRoutine);
static_assert(offsetof(tarnwick_kernel_int_handler, manual_rearm) == programs::KernelHandlerLayout::kManualRearm);

class TempDir {
public:
    TempDir() {
        char dir[] = "/tmp/tw-kclients-XXXXXX";
        path = ::mkdtemp(dir);
        fs::permissions(path, fs::perms(0755));
    }
    ~TempDir() { fs::remove_all(path); }
    // A copy of `from` with `mode`.
    fs::path copy(const fs::path& from, const std::string& name, unsigned mode = 0755) const {
        fs::copy_file(from, path / name, fs::copy_options::overwrite_existing);
        fs::permissions(path / name, fs::perms(mode));
        return path / name;
    }
    fs::path path;
};

// Waits for the host's Kernel C programs to end; the bound only guards a
// program that never does.
bool no_program_runs(Host& host) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (host.programs()->running() != 0) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(KernelClientFiles, OnlyFilesNoOtherUserCanChange) {
    TempDir t;
    EXPECT_EQ(module_refusal(t.copy(KDEMO_PATH, "ok.so")), std::nullopt);
    EXPECT_EQ(module_refusal(t.copy(KDEMO_PATH, "group.so", 0775)), "the file can be written by other users");
    EXPECT_EQ(module_refusal(t.copy(KDEMO_PATH, "world.so", 0757)), "the file can be written by other users");
    const fs::path other = t.copy(KDEMO_PATH, "other.so");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
        EXPECT_EQ(module_refusal(other), "the file belongs to another user");
    }
    EXPECT_EQ(module_refusal(t.path / "missing.so"), "cannot find it");
    EXPECT_EQ(module_refusal(t.path), "it is not a regular file");
    fs::permissions(t.path, fs::perms(0777));
    EXPECT_EQ(module_refusal(t.path / "ok.so"), "its directory can be written by other users");
    fs::permissions(t.path, fs::perms(01777));
    EXPECT_EQ(module_refusal(t.path / "ok.so"), std::nullopt) << "a sticky directory protects its files";
}

TEST(KernelClientHost, LoadsTheModulesOfItsOptionsAndRegistry) {
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) GTEST_SKIP() << "/dev/fuse is not available: no tarnwickd host";
    ::close(fuse);
    TempDir t;
    Options o;
    o.state_dir = t.path / "state";
    o.vdrive = t.path / "V";
    // The installed system's list, and one more module on the command line.
    {
        fs::create_directories(o.state_dir);
        platform::Registry r(o.registry_file());
        ASSERT_TRUE(platform::NT_SUCCESS(ensure_default_registry(r).status));
        ASSERT_EQ(r.set_value(std::string(driver::kServiceKey) + "\\Parameters", kKernelClientsValue,
                              platform::RegValue::multi_sz({t.copy(KDEMO_QUIET_PATH, "kdemo-quiet.so").string()})),
                  platform::STATUS_SUCCESS);
    }
    std::ofstream(t.path / "text.so") << "not a module";
    fs::permissions(t.path / "text.so", fs::perms(0644));
    o.kernel_clients = {t.copy(KDEMO_PATH, "kdemo.so"), t.path / "text.so"};
    Host host(o);
    std::string error;
    ASSERT_TRUE(host.start(error)) << error << " (a module that does not load stops nothing)";
    ASSERT_NE(host.kernel_clients(), nullptr);
    EXPECT_EQ(host.kernel_clients()->loaded(), 2u);
    // Each module's Kernel C program answered its load and then ends on its
    // own thread, taking its own look at level 1 with it: once none runs,
    // only the modules' routines are left.
    EXPECT_TRUE(no_program_runs(host));
    EXPECT_EQ(host.events()->registry().handlers(1), 2u);
    host.kernel_clients()->unload_all();
    EXPECT_EQ(host.events()->registry().handlers(1), 0u);
    EXPECT_EQ(host.programs()->handler_files(), 0u);
    host.stop();
}

}  // namespace
}  // namespace tarnwick::daemon

// The sample kernel client on tarnwickd's host and its built-in chassis:
// loaded through the daemon's loader it validates the driver's kernel
// interface; loaded with a services table that fails one step at a time it
// gives each step's status and message, and leaves nothing open.  The
// quiet build gives the same statuses without a line.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/host.h"
#include "daemon/kernel_clients/client_services.h"
#include "daemon/kernel_clients/kernel_clients.h"
#include "daemon/tests/host_test.h"
#include "platform/status.h"

namespace tarnwick::daemon {
namespace {

using namespace platform;

using KdemoTest = testing::HostTest;

TEST_F(KdemoTest, ValidatesTheKernelInterfaceThroughTheLoader) {
    std::vector<std::string> lines;
    KernelClients clients(host_->kernel(), host_->driver(), [&](const std::string& l) { lines.push_back(l); });
    const KernelClients::Loaded r = clients.load(KDEMO_PATH);
    ASSERT_TRUE(r.loaded) << r.error;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "kdemo.so: Tarnwick Kernel Driver Interface Validated."),
              lines.end());
    // Loaded: its files open, its routine registered for level 1.
    EXPECT_GE(host_->events()->registry().handlers(1), 1u);
    EXPECT_EQ(host_->programs()->handler_files(), 1u);
    clients.unload_all();
    EXPECT_EQ(host_->events()->registry().handlers(1), 0u) << "never called after the unload";
    EXPECT_EQ(host_->programs()->handler_files(), 0u);
}

// A services table that passes every call to the daemon's, but fails one
// step of kdemo's load sequence as a faulty driver would.
enum class Step { none, create, not_there, payload_write, payload_short, read, read_short, read_n, drop_register };
struct Fault {
    int file;  // the n-th file kdemo opens: 1 the mapped range, 2 the slave memory, 3 "\I\K", 4 "\I\C"
    Step step;
    tarnwick_status status;
};

class Faulty {
public:
    Faulty(const tarnwick_kernel_services& real, Fault fault) : real_(real), fault_(fault) {
        table_ = real;
        table_.context = this;
        table_.create = [](void* self, const char* name, tarnwick_handle* h, uint32_t* info) {
            auto& f = *static_cast<Faulty*>(self);
            const int n = ++f.creates_;
            if (f.at(n, Step::create)) return f.fault_.status;
            const tarnwick_status s = f.real_.create(f.real_.context, name, h, info);
            if (TARNWICK_SUCCESS(s)) {
                f.file_of_[*h] = n;
                ++f.open_;
                if (f.at(n, Step::not_there)) *info = TARNWICK_FILE_DOES_NOT_EXIST;
            }
            return s;
        };
        table_.write = [](void* self, tarnwick_handle h, const void* buf, uint32_t len, uint32_t* moved) {
            auto& f = *static_cast<Faulty*>(self);
            const int n = f.file_of_[h];
            const bool payload = f.writes_[h]++ > 0;  // the first write names the resource
            if (payload && f.at(n, Step::payload_write)) return f.fault_.status;
            if (payload && f.at(n, Step::drop_register)) {
                *moved = len;
                return TARNWICK_STATUS_SUCCESS;
            }
            return f.real_.write(f.real_.context, h, buf, len, moved);
        };
        table_.read = [](void* self, tarnwick_handle h, void* buf, uint32_t len, uint32_t* moved) {
            auto& f = *static_cast<Faulty*>(self);
            const int n = f.file_of_[h];
            if (f.at(n, Step::read)) return f.fault_.status;
            const tarnwick_status s = f.real_.read(f.real_.context, h, buf, len, moved);
            if (f.at(n, Step::payload_short) || f.at(n, Step::read_short)) *moved = n == 4 ? 0 : *moved / 2;
            if (f.at(n, Step::read_n)) *static_cast<char*>(buf) = 'N';
            return s;
        };
        table_.close = [](void* self, tarnwick_handle h) {
            auto& f = *static_cast<Faulty*>(self);
            --f.open_;
            return f.real_.close(f.real_.context, h);
        };
        table_.synchronize = [](void* self, uint64_t interrupt, void (*routine)(void*), void* context) {
            auto& f = *static_cast<Faulty*>(self);
            return f.real_.synchronize(f.real_.context, interrupt, routine, context);
        };
        table_.debug_print = [](void* self, const char* text) {
            auto& f = *static_cast<Faulty*>(self);
            f.real_.debug_print(f.real_.context, text);
        };
    }
    const tarnwick_kernel_services* table() const { return &table_; }
    int open() const { return open_; }

private:
    bool at(int file, Step step) const { return fault_.file == file && fault_.step == step; }

    const tarnwick_kernel_services& real_;
    Fault fault_;
    tarnwick_kernel_services table_{};
    int creates_ = 0;
    int open_ = 0;
    std::map<tarnwick_handle, int> file_of_;
    std::map<tarnwick_handle, int> writes_;
};

struct Module {
    explicit Module(const char* path) : handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle, nullptr) << ::dlerror();
        load = reinterpret_cast<tarnwick_client_load_fn>(::dlsym(handle, TARNWICK_CLIENT_LOAD));
        unload = reinterpret_cast<tarnwick_client_unload_fn>(::dlsym(handle, TARNWICK_CLIENT_UNLOAD));
    }
    ~Module() {
        if (handle) ::dlclose(handle);
    }
    void* handle;
    tarnwick_client_load_fn load = nullptr;
    tarnwick_client_unload_fn unload = nullptr;
};

TEST_F(KdemoTest, EachFailingStepGivesItsStatusAndLeavesNothingOpen) {
    constexpr tarnwick_status kNotReady = TARNWICK_STATUS_DEVICE_NOT_READY;
    struct Case {
        Fault fault;
        tarnwick_status status;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {{1, Step::create, tarnwick_status(0xC000000E)},
         tarnwick_status(0xC000000E),
         {"TRNWDDK: Couldn't open the VME memory space: c000000eh"}},
        {{1, Step::not_there, 0}, kNotReady, {"TRNWDDK: Couldn't open the VME memory space: c00000a3h"}},
        {{1, Step::payload_short, 0},
         kNotReady,
         {"Expected 32 bytes from Tarnwick, got 16", "TRNWDDK: Couldn't open the VME memory space: c00000a3h"}},
        {{2, Step::create, tarnwick_status(0xC000009A)},
         tarnwick_status(0xC000009A),
         {"TRNWDDK: Couldn't open the local memory space: c000009ah"}},
        {{3, Step::payload_write, TARNWICK_STATUS_INVALID_PARAMETER},
         TARNWICK_STATUS_INVALID_PARAMETER,
         {"Couldn't open or enable VME interrupts c000000d"}},
        {{3, Step::read, tarnwick_status(0xC0000022)},
         tarnwick_status(0xC0000022),
         {"Couldn't read interrupt sync structure: c0000022h"}},
        {{3, Step::read_short, 0}, kNotReady, {"Expected 8 bytes from Tarnwick, got 4"}},
        {{4, Step::payload_write, tarnwick_status(0xC0000185)},
         tarnwick_status(0xC0000185),
         {"Couldn't launch kernel Java program!"}},
        {{4, Step::read, tarnwick_status(0xC0000120)},
         tarnwick_status(0xC0000120),
         {"Couldn't read kernel C Result: c0000120h"}},
        {{4, Step::read_short, 0}, kNotReady, {"Expected 1 bytes from Kernel C Tarnwick, got 0"}},
        {{4, Step::read_n, 0}, kNotReady, {"Kernel Java program failed."}},
        {{3, Step::drop_register, 0}, kNotReady, {"Kernel Interrupt system failed."}},
        {{0, Step::none, 0}, 0, {"Tarnwick Kernel Driver Interface Validated."}},
    };
    for (const char* path : {KDEMO_PATH, KDEMO_QUIET_PATH}) {
        Module m(path);
        ASSERT_NE(m.load, nullptr);
        ASSERT_NE(m.unload, nullptr);
        const bool quiet = std::string(path).find("quiet") != std::string::npos;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path) + " file " + std::to_string(c.fault.file) + " step " +
                         std::to_string(int(c.fault.step)));
            std::vector<std::string> said;
            ClientServices real(host_->kernel(), host_->driver(), "kdemo",
                                [&](const std::string& l) { said.push_back(l.substr(std::strlen("kdemo: "))); });
            Faulty faulty(*real.table(), c.fault);
            void* state = nullptr;
            EXPECT_EQ(m.load(faulty.table(), &state), c.status);
            EXPECT_EQ(said, quiet ? std::vector<std::string>{} : c.said);
            if (c.status != 0) {
                EXPECT_EQ(faulty.open(), 0) << "a failed load closes what it opened";
            }
            m.unload(state);
            EXPECT_EQ(faulty.open(), 0);
            EXPECT_EQ(real.open_files(), 0u);
            EXPECT_EQ(host_->events()->registry().handlers(1), 0u);
        }
    }
}

}  // namespace
}  // namespace tarnwick::daemon

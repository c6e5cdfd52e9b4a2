#pragma once
// A loaded driver for tests: a platform kernel on the virtual clock with a
// manual DPC queue, a machine (by default the bare one), the real Driver
// loaded with a CPU model row (by default the test row), the dispatch
// installed, and a small file system on the V drive so that the filter
// attaches.  Requests go through the I/O manager.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/dispatch/dispatch.h"
#include "driver/load/driver.h"
#include "driver/transfer/tests/test_row.h"
#include "platform/device.h"
#include "platform/hal/hal.h"
#include "platform/kernel.h"

namespace tarnwick::transfer::testing {

// Stands for the FAT file system on the V drive: a volume device that answers
// creates with a chosen status and remembers what reached it.
struct TestFileSystem {
    platform::NTSTATUS create_status = platform::STATUS_SUCCESS;
    platform::DriverObject* driver = nullptr;
    platform::DeviceObject* volume = nullptr;
    struct Seen {
        platform::MajorFunction major;
        std::string name;
        std::uint32_t options;
    };
    std::vector<Seen> seen;

    void install(platform::IoManager& io);
};

// The machine a TestSystem's driver runs on, built on the system's kernel
// (its clock and registry).
class TestMachine {
public:
    virtual ~TestMachine() = default;
    virtual hal::Machine& machine() = 0;
    // The resource map published for the machine, where the back-end claims
    // resources through the HAL (null: none).
    virtual hal::ResourceMap* resource_map() { return nullptr; }
};

struct SystemOptions {
    dispatch::DispatchSettings settings;
    std::string model = std::string(kTestModel);
    // The rows CPU_Model is looked up in; empty: the driver's CPU model table.
    std::span<const backends::CpuModelRow> rows = test_rows();
    // Builds the machine (none: the bare machine).
    std::function<std::unique_ptr<TestMachine>(platform::Kernel&)> machine;
};

struct User {
    std::uint32_t uid = 1000;
    std::uint32_t gid = 1000;
    std::int32_t pid = 100;
    std::int32_t tid = 101;
};

class TestSystem {
public:
    explicit TestSystem(dispatch::DispatchSettings settings = {}, std::string_view model = kTestModel);
    explicit TestSystem(SystemOptions options);
    ~TestSystem();

    // Opens on the main device (name after "\Device\TARNWICK") or on the V
    // drive (name after the drive root), as a user-mode caller or, with
    // `kernel`, as a client inside the daemon.
    platform::NTSTATUS open_main(std::string_view name, std::shared_ptr<platform::FileObject>& file, User who = {},
                                 bool kernel = false, std::uint32_t options = platform::FILE_SYNCHRONOUS_IO_NONALERT,
                                 std::uint8_t disposition = platform::FILE_OPEN);
    platform::NTSTATUS open_vdrive(std::string_view name, std::shared_ptr<platform::FileObject>& file, User who = {},
                                   std::uint32_t options = platform::FILE_SYNCHRONOUS_IO_NONALERT,
                                   std::uint8_t disposition = platform::FILE_OPEN, bool kernel = false);
    platform::NTSTATUS close(std::shared_ptr<platform::FileObject>& file);

    // Reads and writes at an offset (none: the file's current offset).
    platform::NTSTATUS read(const std::shared_ptr<platform::FileObject>& file, std::size_t length,
                            std::optional<std::int64_t> offset, std::string& out);
    platform::NTSTATUS write(const std::shared_ptr<platform::FileObject>& file, std::string_view data,
                             std::optional<std::int64_t> offset, std::uint64_t* written = nullptr);

    // A request built by hand and sent to the top of the file's device stack
    // as a user-mode request of `who`.  Returns the request (complete or
    // pending) and the status dispatch returned.
    struct Sent {
        std::shared_ptr<platform::Irp> irp;
        platform::NTSTATUS returned;
    };
    Sent device_control(const std::shared_ptr<platform::FileObject>& file, std::uint32_t code,
                        std::span<const std::byte> input, std::uint32_t output_length, User who);

    // Message texts the reporter saw (without the header).
    std::vector<std::string> said;
    bool said_text(std::string_view text) const;

    platform::Kernel kernel;
    std::unique_ptr<TestMachine> host;
    hal::Machine& machine;
    hal::Hal hal;
    driver::Driver driver;
    dispatch::Dispatch dispatch;
    TestFileSystem fs;
    platform::DriverObject* object = nullptr;
    TestVme& vme;
    // The operations log file the driver serves (written by the test).
    std::filesystem::path log_path;

private:
    static platform::KernelOptions options();
};

}  // namespace tarnwick::transfer::testing

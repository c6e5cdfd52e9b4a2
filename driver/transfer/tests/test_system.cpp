#include "driver/transfer/tests/test_system.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "driver/tests/bare_machine.h"

namespace tarnwick::transfer::testing {

using namespace platform;

void TestFileSystem::install(IoManager& io) {
    ASSERT_EQ(io.load_driver(
                  "TestFs", "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TestFs",
                  [this](DriverObject& d, std::string_view) {
                      for (auto& r : d.major_function) {
                          r = [this](DeviceObject&, Irp& irp) {
                              IoStackLocation& loc = irp.current_location();
                              seen.push_back({loc.major_function, loc.file_object ? loc.file_object->file_name : "",
                                              loc.create.options});
                              const NTSTATUS st =
                                  loc.major_function == MajorFunction::Create ? create_status : STATUS_SUCCESS;
                              irp.complete(st);
                              return st;
                          };
                      }
                      return STATUS_SUCCESS;
                  },
                  driver),
              STATUS_SUCCESS);
    io.register_file_system([this, &io](DeviceObject&, Vpb&, DeviceObject*& out) {
        const NTSTATUS st = io.create_device(*driver, "", FILE_DEVICE_DISK_FILE_SYSTEM, 0, false, volume);
        if (!NT_SUCCESS(st)) return st;
        volume->flags = DO_DIRECT_IO;
        out = volume;
        return STATUS_SUCCESS;
    });
}

KernelOptions TestSystem::options() {
    KernelOptions o;
    o.clock = std::make_shared<VirtualClock>();
    o.dpc_mode = DpcQueue::Mode::Manual;
    return o;
}

namespace {

class BareTestMachine final : public TestMachine {
public:
    hal::Machine& machine() override { return bare_; }

private:
    driver::testing::BareMachine bare_;
};

}  // namespace

TestSystem::TestSystem(dispatch::DispatchSettings settings, std::string_view model)
    : TestSystem(SystemOptions{.settings = settings, .model = std::string(model)}) {}

// Members are initialized in the order the class declares them, and each one here uses those
// before it: the machine is built on the kernel, the HAL on the machine, the driver on the HAL.
// Reordering the declarations would hand out references to objects not yet constructed.
TestSystem::TestSystem(SystemOptions o)
    : kernel(options()),
      host(o.machine ? o.machine(kernel) : std::make_unique<BareTestMachine>()),
      machine(host->machine()),
      hal(machine, kernel.interrupts(), host->resource_map()),
      driver(kernel, hal),
      dispatch(driver, o.settings),
      vme(test_vme()) {
    // This assigns through a reference to the one state of the process, clearing limits, errors
    // and counters left by an earlier test. A second system alive at the same time would therefore
    // reset the first one's state too.
    vme = TestVme{};
    static std::atomic<int> serial{0};
    // The process id separates test binaries running in parallel, and the serial number separates
    // systems within one process.
    log_path = std::filesystem::temp_directory_path() /
               ("tarnwick-test-log-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".txt");
    {
        // The inner scope closes the stream, so both lines are in the file before the driver is
        // given its path.
        std::ofstream log(log_path, std::ios::binary);
        log << "first line\r\nsecond line\r\n";
    }
    driver.set_log_file(log_path);
    if (!o.rows.empty()) driver.set_model_table(o.rows);
    driver.set_model_override(o.model);
    driver.reporter().add_listener([this](const driver::Report& r) {
        std::string text = driver::to_utf8(r.text);
        // Everything up to and including the first "): " is the header, which is why 3 more
        // characters go after the match; a following line break with four blanks takes 6 more.
        // Text without that mark is kept whole.
        const auto colon = text.find("): ");
        if (colon != std::string::npos) text.erase(0, colon + 3);
        if (text.starts_with("\r\n    ")) text.erase(0, 6);
        said.push_back(std::move(text));
    });
    // The dispatch and the file system are in place before the driver loads, and the filter device
    // is checked only after the reinitialization pass has run.
    dispatch.install();
    fs.install(kernel.io());
    EXPECT_EQ(kernel.io().load_driver("Tarnwick", std::string(driver::kServiceKey), driver.entry_routine(), object),
              STATUS_SUCCESS);
    kernel.io().run_reinitialization();
    EXPECT_NE(driver.filter_device(), nullptr);
}

TestSystem::~TestSystem() {
    if (object) {
        // The driver is shut down while its driver object still exists, and both steps are skipped
        // if there is no object.
        driver.shutdown();
        kernel.io().unload_driver(*object);
    }
    std::error_code ignored;
    // The overload with an error code does not throw for file system errors, which matters in a
    // destructor; a log that is already gone is ignored.
    std::filesystem::remove(log_path, ignored);
}

bool TestSystem::said_text(std::string_view text) const {
    for (const auto& s : said)
        if (s == text) return true;
    return false;
}

NTSTATUS TestSystem::open_main(std::string_view name, std::shared_ptr<FileObject>& file, User who, bool kernel_mode,
                               std::uint32_t options, std::uint8_t disposition) {
    IoManager::OpenOptions o;
    o.disposition = disposition;
    o.create_options = options;
    o.mode = kernel_mode ? ProcessorMode::Kernel : ProcessorMode::User;
    o.caller = {who.uid, who.gid, who.pid, who.tid};
    return kernel.io().open_file(std::string(driver::kMainDeviceName) + std::string(name), o, file);
}

NTSTATUS TestSystem::open_vdrive(std::string_view name, std::shared_ptr<FileObject>& file, User who,
                                 std::uint32_t options, std::uint8_t disposition, bool kernel_mode) {
    IoManager::OpenOptions o;
    o.disposition = disposition;
    o.create_options = options;
    o.mode = kernel_mode ? ProcessorMode::Kernel : ProcessorMode::User;
    o.caller = {who.uid, who.gid, who.pid, who.tid};
    return kernel.io().open_file(std::string(driver::kDiskDeviceName) + std::string(name), o, file);
}

NTSTATUS TestSystem::close(std::shared_ptr<FileObject>& file) {
    const NTSTATUS st = kernel.io().close_file(file);
    file.reset();
    return st;
}

NTSTATUS TestSystem::read(const std::shared_ptr<FileObject>& file, std::size_t length,
                          std::optional<std::int64_t> offset, std::string& out) {
    std::vector<std::byte> buffer(length);
    std::uint64_t got = 0;
    const NTSTATUS st = kernel.io().read_file(file, buffer, offset, got);
    out.assign(reinterpret_cast<const char*>(buffer.data()), got);
    return st;
}

NTSTATUS TestSystem::write(const std::shared_ptr<FileObject>& file, std::string_view data,
                           std::optional<std::int64_t> offset, std::uint64_t* written) {
    std::uint64_t put = 0;
    const NTSTATUS st = kernel.io().write_file(
        file, std::span<const std::byte>(reinterpret_cast<const std::byte*>(data.data()), data.size()), offset, put);
    if (written) *written = put;
    return st;
}

TestSystem::Sent TestSystem::device_control(const std::shared_ptr<FileObject>& file, std::uint32_t code,
                                            std::span<const std::byte> input, std::uint32_t output_length, User who) {
    DeviceObject* device = file->device_object;
    // For a file on a mounted volume the request belongs to the file system's device, not the disk
    // below it. The top of that stack is then looked up so that attached filters see the request
    // first.
    if (Vpb* vpb = device->vpb(); vpb && (vpb->flags & VPB_MOUNTED) && vpb->device_object) device = vpb->device_object;
    DeviceObject& target = kernel.io().top_of_stack(*device);
    auto irp = Irp::create(target.stack_size());
    irp->requestor_mode = ProcessorMode::User;
    irp->caller = {who.uid, who.gid, who.pid, who.tid};
    IoStackLocation& loc = irp->next_location();
    loc.major_function = MajorFunction::DeviceControl;
    loc.file_object = file;
    loc.device_control.io_control_code = code;
    loc.device_control.input_buffer_length = static_cast<std::uint32_t>(input.size());
    loc.device_control.output_buffer_length = output_length;
    // Input and output share one buffer, sized for the larger of the two and zeroed. With no input
    // and 64 bytes of output, for example, it starts as 64 zeros.
    irp->storage.assign(std::max<std::size_t>(input.size(), output_length), std::byte{0});
    std::copy(input.begin(), input.end(), irp->storage.begin());
    irp->system_buffer = irp->storage;
    const NTSTATUS returned = kernel.io().call_driver(target, *irp);
    // The request is returned along with the status because it may still be pending; the caller
    // can then watch for completion, read its storage or cancel it.
    return {irp, returned};
}

}  // namespace tarnwick::transfer::testing

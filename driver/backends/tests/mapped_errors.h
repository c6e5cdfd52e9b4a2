#pragma once
// Bus errors a bridge finds reaching the core's mapped bus error report:
// the real driver load with its dispatch on a board's chassis, mapped files
// opened through the main device, the assistant's service waiting for
// requests (the window messages they are handed), and the once-a-second
// status poll.  Each bridge's tests derive a fixture for their board.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/dispatch/dispatch.h"
#include "driver/load/driver.h"
#include "platform/kernel.h"

namespace tarnwick::backends::testing {

using namespace platform;

struct Caller {
    std::uint32_t uid;
    std::int32_t tid;
};
inline constexpr Caller kService{0, 41};
inline constexpr Caller kUser{1000, 4711};

inline std::uint32_t word(const std::vector<std::byte>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// `Board` is a bridge's test board (a BoardHarness); the row is the one it
// was built for.
template <class Board>
class MappedErrorsOn : public ::testing::Test {
protected:
    template <class... Args>
    explicit MappedErrorsOn(std::string row, Args&&... args) : row_(std::move(row)), b(std::forward<Args>(args)...) {}
    void SetUp() override {
        driver::Parameters p;
        p.CPU_Model = row_;
        ASSERT_EQ(driver::write_parameters(b.kernel.registry(), driver::kServiceKey, p), STATUS_SUCCESS);
        dispatch.install();
        ASSERT_EQ(
            b.kernel.io().load_driver("Tarnwick", std::string(driver::kServiceKey), driver.entry_routine(), object),
            STATUS_SUCCESS);
        ASSERT_EQ(open_main("", service, kService), STATUS_SUCCESS);
        driver.reporter().add_listener([this](const driver::Report& r) {
            std::string text = driver::to_utf8(r.text);
            if (const auto colon = text.find("): "); colon != std::string::npos) text.erase(0, colon + 3);
            if (text.starts_with("\r\n    ")) text.erase(0, 6);  // status ring lines
            said.push_back(std::move(text));
        });
    }
    void TearDown() override {
        for (auto& [file, record] : files) {
            dispatch.mapped_records().remove(*record);
            b.kernel.io().close_file(file);
        }
        if (service) b.kernel.io().close_file(service);
        driver.shutdown();
        if (object) b.kernel.io().unload_driver(*object);
    }
    NTSTATUS open_main(std::string_view name, std::shared_ptr<FileObject>& file, Caller who) {
        IoManager::OpenOptions o;
        o.create_options = FILE_SYNCHRONOUS_IO_NONALERT;
        o.caller = {who.uid, who.uid, 100, who.tid};
        return b.kernel.io().open_file(std::string(driver::kMainDeviceName) + std::string(name), o, file);
    }
    // Opens a mapped file and registers it for bus error reports, as the
    // mapped open does.
    grammar::Request* open_mapped(std::string_view name) {
        std::shared_ptr<FileObject> file;
        if (open_main(name, file, kUser) != STATUS_SUCCESS) return nullptr;
        grammar::Request* record = driver.synchronised([&] { return driver.requests().find(file.get()); });
        if (!record || !dispatch.mapped_records().add(*record)) return nullptr;
        files.emplace_back(std::move(file), record);
        return record;
    }
    // A service request waiting for the driver (device control 80002008h).
    std::shared_ptr<Irp> wait_for_service_request() {
        DeviceObject& target = b.kernel.io().top_of_stack(*service->device_object);
        auto irp = Irp::create(target.stack_size());
        irp->requestor_mode = ProcessorMode::User;
        irp->caller = {kService.uid, kService.uid, 100, kService.tid};
        IoStackLocation& loc = irp->next_location();
        loc.major_function = MajorFunction::DeviceControl;
        loc.file_object = service;
        loc.device_control.io_control_code = dispatch::kIoctlServiceRequest;
        loc.device_control.output_buffer_length = dispatch::kServiceRequestSize;
        irp->storage.assign(dispatch::kServiceRequestSize, std::byte{0});
        irp->system_buffer = irp->storage;
        EXPECT_EQ(b.kernel.io().call_driver(target, *irp), STATUS_PENDING);
        return irp;
    }
    // The window messages (command 5) among service requests handed out;
    // the others wake the window program for the status ring's lines.
    static std::vector<std::vector<std::byte>> window_messages(const std::vector<std::shared_ptr<Irp>>& waiting) {
        std::vector<std::vector<std::byte>> out;
        for (const auto& irp : waiting)
            if (irp->completed() && word(irp->storage, 8) == dispatch::kServicePostMessage) out.push_back(irp->storage);
        return out;
    }
    std::vector<std::shared_ptr<Irp>> wait_for_service_requests(int n) {
        std::vector<std::shared_ptr<Irp>> out;
        for (int i = 0; i < n; ++i) out.push_back(wait_for_service_request());
        return out;
    }
    bool said_text(std::string_view text) const {
        for (const auto& s : said)
            if (s == text) return true;
        return false;
    }
    void one_second() { b.kernel.advance_and_run(10'000'000); }

    std::string row_;
    Board b;
    driver::Driver driver{b.kernel, *b.hal};
    dispatch::Dispatch dispatch{driver};
    DriverObject* object = nullptr;
    std::shared_ptr<FileObject> service;
    std::vector<std::pair<std::shared_ptr<FileObject>, grammar::Request*>> files;
    std::vector<std::string> said;
};

}  // namespace tarnwick::backends::testing

// Bus errors the bridge finds reach the core's mapped bus error report: the
// real driver load with its dispatch on a board's chassis, mapped files
// opened through the main device, the assistant's service waiting for
// requests, and PCI errors that the once-a-second status poll finds.

#include <string>
#include <vector>

#include "driver/backends/universe/tests/fixture.h"
#include "driver/dispatch/dispatch.h"
#include "driver/load/driver.h"
#include "platform/hal/io_access.h"
#include "sim/pci_header.h"

namespace tarnwick::backends::universe::testing {
namespace {

using namespace platform;

struct Caller {
    std::uint32_t uid;
    std::int32_t tid;
};
constexpr Caller kService{0, 41};
constexpr Caller kUser{1000, 4711};

std::uint32_t word(const std::vector<std::byte>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}

class MappedErrors : public ::testing::Test {
protected:
    void SetUp() override {
        driver::Parameters p;
        p.CPU_Model = "XVME655";
        ASSERT_EQ(driver::write_parameters(b.kernel.registry(), driver::kServiceKey, p), STATUS_SUCCESS);
        dispatch.install();
        ASSERT_EQ(b.kernel.io().load_driver("Tarnwick", std::string(driver::kServiceKey), driver.entry_routine(),
                                            object),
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

    Board b{"XVME655"};
    driver::Driver driver{b.kernel, *b.hal};
    dispatch::Dispatch dispatch{driver};
    DriverObject* object = nullptr;
    std::shared_ptr<FileObject> service;
    std::vector<std::pair<std::shared_ptr<FileObject>, grammar::Request*>> files;
    std::vector<std::string> said;
};

TEST_F(MappedErrors, ParityErrorFoundByThePollReachesWindowMessagesAndTheLog) {
    grammar::Request* messaged = open_mapped("\\V\\sEa(a000#100)t(4)e(M32752)");
    grammar::Request* logging = open_mapped("\\V\\sSa(1000#100)t(2)e(S)");
    grammar::Request* quiet = open_mapped("\\V\\sSa(2000#100)t(2)");
    ASSERT_NE(messaged, nullptr);
    ASSERT_NE(logging, nullptr);
    ASSERT_NE(quiet, nullptr);
    const auto waiting = wait_for_service_requests(6);

    // The chip latches a parity error; the poll finds it within a second.
    b.chip().set_status(sim::pci::kStatusDetectedParity);
    one_second();
    EXPECT_TRUE(said_text("PCI / Universe D_PE bus parity error."));
    // Only the one record asked for a message; the e(S) record logs.
    const auto messages = window_messages(waiting);
    ASSERT_EQ(messages.size(), 1u);
    const auto& bytes = messages[0];
    EXPECT_EQ(word(bytes, 12), 4711u);                // the opener's thread
    EXPECT_EQ(word(bytes, 16), 32752u);               // e(M32752)
    EXPECT_EQ(word(bytes, 20), 0u);                   // upper 32 bits of the address
    EXPECT_EQ(word(bytes, 24), 0xFFFFFFFFu);          // lower 32 bits: not known
    EXPECT_EQ(word(bytes, 28), 0u);
    EXPECT_TRUE(said_text("VME Memory Mapped Bus error near VME FFFFFFFFh"));

    // Nothing new latched: the next polls report nothing.
    said.clear();
    one_second();
    one_second();
    EXPECT_EQ(window_messages(waiting).size(), 1u);
    EXPECT_FALSE(said_text("VME Memory Mapped Bus error near VME FFFFFFFFh"));
}

TEST_F(MappedErrors, BusErrorThroughAWindowsViewIsReported) {
    // A32 address 0 has no memory: a read through the window's kernel view
    // ends in a VME bus error, which the chip answers with a target abort.
    grammar::Request* window = open_mapped("\\V\\sEa(0#100)t(4)e(M5)");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->master()->window.system_view, nullptr);
    const auto waiting = wait_for_service_requests(4);
    (void)hal::read_register_ulong(window->master()->window.system_view->at(0x40));
    one_second();
    EXPECT_TRUE(said_text("Univ sent PCI target abort."));
    const auto messages = window_messages(waiting);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(word(messages[0], 12), 4711u);
    EXPECT_EQ(word(messages[0], 16), 5u);
    EXPECT_EQ(word(messages[0], 24), 0xFFFFFFFFu);
}

TEST_F(MappedErrors, KnownAddressReachesOnlyTheRecordsHoldingIt) {
    ASSERT_NE(open_mapped("\\V\\sEa(a000#100)t(4)e(M1)"), nullptr);
    ASSERT_NE(open_mapped("\\V\\sEa(b000#100)t(4)e(M2)"), nullptr);
    auto request = wait_for_service_request();
    VendorContext& ctx = driver.vendor_context();
    ASSERT_TRUE(ctx.mapped_bus_error);
    // Outside both ranges: nothing handed out.
    ctx.mapped_bus_error(0x20000);
    b.kernel.dpcs().drain();
    EXPECT_FALSE(request->completed());
    // Inside the second one.
    ctx.mapped_bus_error(0xB0FC);
    b.kernel.dpcs().drain();
    ASSERT_TRUE(request->completed());
    EXPECT_EQ(word(request->storage, 16), 2u);
    EXPECT_EQ(word(request->storage, 20), 0u);
    EXPECT_EQ(word(request->storage, 24), 0xB0FCu);
    EXPECT_EQ(dispatch.service().queued(), 0u);
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing

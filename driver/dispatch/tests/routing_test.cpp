// Requests other than opens: the pass-through of each device, the disk
// device's image, kinds served by other modules, kernel-mode openers.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/transfer/tests/test_system.h"

namespace tarnwick::dispatch {
namespace {

using namespace platform;
using transfer::testing::TestSystem;
using transfer::testing::User;

// Checks where requests go once they reach the driver: which device answers, which status comes
// back and what is handed down to the file system. The send helper builds a request with just a
// major function and perhaps a file object, which is enough for the routing tests; reads and
// writes with data go through TestSystem or a fuller request. Handlers for kinds that the
// dispatcher does not serve itself are registered by the tests, and fs.seen records what got past
// the filter, so tests clear it before the step they measure.
NTSTATUS send(TestSystem& sys, DeviceObject& device, MajorFunction major, std::shared_ptr<FileObject> file = {}) {
    auto irp = Irp::create(device.stack_size());
    irp->next_location().major_function = major;
    irp->next_location().file_object = std::move(file);
    return sys.kernel.io().send_and_wait(device, *irp);
}

// The same major function can end differently on each device, so the table pairs the two.
TEST(Routing, PassThroughByDevice) {
    TestSystem sys;
    DeviceObject& main = *sys.driver.main_device();
    DeviceObject& disk = *sys.driver.disk_device();
    struct Case {
        DeviceObject* device;
        MajorFunction major;
        NTSTATUS status;
    };
    // None of these requests carries a file object. The disk device accepts flush and cleanup with
    // nothing to do, while the main device refuses even the flush.
    const Case cases[] = {
        {&disk, MajorFunction::FlushBuffers, STATUS_SUCCESS},
        {&disk, MajorFunction::Cleanup, STATUS_SUCCESS},
        {&disk, MajorFunction::DirectoryControl, STATUS_INVALID_PARAMETER},
        {&disk, MajorFunction::QueryInformation, STATUS_INVALID_PARAMETER},
        {&disk, MajorFunction::SetInformation, STATUS_INVALID_PARAMETER},
        {&main, MajorFunction::FlushBuffers, STATUS_INVALID_PARAMETER},
        {&main, MajorFunction::SetInformation, STATUS_INVALID_PARAMETER},
        {&main, MajorFunction::LockControl, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(major_function_name(c.major)));
        EXPECT_EQ(send(sys, *c.device, c.major), c.status);
    }
    // The filter passes everything it does not serve down to the file system.
    sys.fs.seen.clear();
    EXPECT_EQ(send(sys, *sys.driver.filter_device(), MajorFunction::DirectoryControl), STATUS_SUCCESS);
    ASSERT_EQ(sys.fs.seen.size(), 1u);
    EXPECT_EQ(sys.fs.seen[0].major, MajorFunction::DirectoryControl);
    // A lower bound, because this counter is not reset before the send as fs.seen is.
    EXPECT_GE(sys.dispatch.passed_down(), 1u);
    // Shutdown through the main device shuts the driver down.
    EXPECT_EQ(send(sys, main, MajorFunction::Shutdown), STATUS_SUCCESS);
}

// Creates a device on the same driver object that is neither main, disk nor filter. Its requests
// still arrive at this driver's routines, which must answer them with an error instead of treating
// the device as one of their own.
TEST(Routing, UnknownDeviceIsReported) {
    TestSystem sys;
    DeviceObject* stranger = nullptr;
    ASSERT_EQ(sys.kernel.io().create_device(*sys.object, "\\Device\\Stranger", FILE_DEVICE_UNKNOWN, 0, false, stranger),
              STATUS_SUCCESS);
    EXPECT_EQ(send(sys, *stranger, MajorFunction::Create), STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_EQ(send(sys, *stranger, MajorFunction::Read), STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_EQ(send(sys, *stranger, MajorFunction::FlushBuffers), STATUS_INVALID_PARAMETER);
    // The message names the function by number: 9 is the Windows major code for the flush sent
    // just above.
    EXPECT_TRUE(sys.said_text("Tarnwick Filter Unknown Extension func 9"));
    // The test created this device, so it also removes it while the TestSystem still exists.
    sys.kernel.io().delete_device(*stranger);
}

// Reads the disk device by sector and compares whole image snapshots to show that the image
// follows the open masters.
TEST(Routing, DiskDeviceServesTheImage) {
    TestSystem sys;
    DeviceObject& disk = *sys.driver.disk_device();
    auto read_sector = [&](std::uint64_t offset) {
        auto irp = Irp::create(disk.stack_size());
        IoStackLocation& loc = irp->next_location();
        loc.major_function = MajorFunction::Read;
        // Length 512, key 0, then the byte offset; sector n therefore starts at n * 512.
        loc.read_write = {512, 0, static_cast<std::int64_t>(offset)};
        irp->storage.resize(512);
        irp->user_buffer = irp->storage;
        EXPECT_EQ(sys.kernel.io().send_and_wait(disk, *irp), STATUS_SUCCESS);
        // The data is copied out because the request that owns the buffer goes away when the
        // lambda returns.
        return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(irp->storage.data()),
                                         reinterpret_cast<const std::uint8_t*>(irp->storage.data()) + 512);
    };
    const auto boot = read_sector(0);
    // A boot sector ends with the signature bytes 55 AA at offsets 510 and 511.
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    // An open master file shows up in the image's M directory.
    const auto before = sys.dispatch.vdrive().snapshot();
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(sys.open_main("\\M\\sEa(0#10)", f), STATUS_SUCCESS);
    EXPECT_NE(sys.dispatch.vdrive().snapshot(), before);
    sys.close(f);
    // The closed master must leave no trace: the image has to match the earlier one byte for byte.
    EXPECT_EQ(sys.dispatch.vdrive().snapshot(), before);
}

// Opens the same event name before and after a handler is registered, then checks that open, read
// and close reach it.
TEST(Routing, KindsServedByOtherModules) {
    TestSystem sys;
    std::shared_ptr<FileObject> f;
    // No handler for events yet: the open fails.
    EXPECT_EQ(sys.open_main("\\H\\I(1)", f), STATUS_NO_SUCH_FILE);
    int opens = 0, closes = 0, reads = 0;
    KindHandler events;
    // Accepts the open only if the parsed name produced an event.
    events.open = [&](grammar::Request& r, const Opener&) {
        ++opens;
        return r.event() != nullptr;
    };
    events.close = [&](grammar::Request&) { ++closes; };
    // The read routine completes the request itself and reports the byte count; returning a status
    // alone would leave the request unfinished.
    events.read = [&](grammar::Request&, DeviceObject&, Irp& irp, std::int64_t, std::span<std::byte> data) {
        ++reads;
        std::fill(data.begin(), data.end(), std::byte{7});
        irp.complete(STATUS_SUCCESS, data.size());
        return STATUS_SUCCESS;
    };
    sys.dispatch.set_kind_handler(grammar::RequestKind::event, events);
    ASSERT_EQ(sys.open_main("\\H\\I(1)", f), STATUS_SUCCESS);
    EXPECT_EQ(opens, 1);
    std::string got;
    EXPECT_EQ(sys.read(f, 20, 0, got), STATUS_SUCCESS);
    // The handler filled the caller's buffer: 20 bytes, each of value 7.
    EXPECT_EQ(got, std::string(20, '\7'));
    EXPECT_EQ(sys.write(f, "x", 0), STATUS_INVALID_DEVICE_REQUEST);  // no write routine given
    sys.close(f);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(sys.dispatch.open_count(), 0u);
}

// Compares two files of the same kind, one opened from kernel mode and one from user mode, and
// shows that their cleanups take different paths.
TEST(Routing, KernelHandlerFilesKeepTheirCleanup) {
    TestSystem sys;
    KindHandler handlers;
    // Only an open routine is given, which is enough here because the test does no transfers.
    handlers.open = [](grammar::Request&, const Opener&) { return true; };
    sys.dispatch.set_kind_handler(grammar::RequestKind::interrupt_processing, handlers);
    std::shared_ptr<FileObject> user, kernel, program;
    // Kernel handler registration only for kernel-mode openers.
    EXPECT_EQ(sys.open_vdrive("\\I\\K", user), STATUS_ACCESS_DENIED);
    // The final true marks the opener as kernel mode; the same name from user mode was denied just
    // above.
    ASSERT_EQ(sys.open_vdrive("\\I\\K", kernel, {}, FILE_SYNCHRONOUS_IO_NONALERT, FILE_OPEN, true), STATUS_SUCCESS);
    ASSERT_EQ(sys.open_vdrive("\\I\\C", program), STATUS_SUCCESS);
    // Counts the cleanups that got through to the file system, not those sent to the filter.
    auto cleanups = [&] {
        return std::count_if(sys.fs.seen.begin(), sys.fs.seen.end(),
                             [](const auto& s) { return s.major == MajorFunction::Cleanup; });
    };
    sys.fs.seen.clear();
    sys.close(kernel);
    EXPECT_EQ(cleanups(), 0);  // the filter completes it itself
    sys.close(program);
    // The list is not cleared between the two closes, so this single cleanup belongs to the
    // program's file.
    EXPECT_EQ(cleanups(), 1);
}

// The processor mode decides, not the uid: uid 0 is refused in user mode and accepted in kernel
// mode for the same name.
TEST(Routing, KernelModeOnlyFromInsideTheDaemon) {
    TestSystem sys;
    std::shared_ptr<FileObject> owner, user, kernel;
    ASSERT_EQ(sys.open_main("\\M\\sEa(a000#100)p(N)", owner, User{1000, 1000, 1, 2}), STATUS_SUCCESS);
    // Asking for kernel-only over an open range: refused for a user, even
    // root; granted to a kernel-mode client.
    EXPECT_EQ(sys.open_main("\\M\\sEa(a000#100)p(rK)", user, User{0, 0, 3, 4}), STATUS_NO_SUCH_FILE);
    EXPECT_TRUE(sys.said_text("Only a kernel mode process can restrict VME master access to kernel mode."));
    ASSERT_EQ(sys.open_main("\\M\\sEa(a000#100)p(rK)", kernel, User{0, 0, 0, 9}, true), STATUS_SUCCESS);
    sys.close(kernel);
    sys.close(owner);
}

// A transfer that stays on one address: neither the file offset nor the progress of the transfer
// moves it.
TEST(Routing, SingleAddressTransfers) {
    TestSystem sys;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(sys.open_main("\\M\\sEa(7000#10)t(2)i(ND)", f), STATUS_SUCCESS);
    // Every cycle goes to the start address: the last 16-bit word written stays.
    std::uint64_t written = 0;
    ASSERT_EQ(sys.write(f, "\x01\x02\x03\x04\x05", 0, &written), STATUS_SUCCESS);
    // Five bytes at width 2 make two words, 01 02 and 03 04; the fifth byte is not written. Both
    // words go to 0x7000, so the second replaces the first and 0x7002 stays zero.
    EXPECT_EQ(written, 4u);  // whole transfer-width units only
    EXPECT_EQ(sys.vme.at(0x7000), 0x03);
    EXPECT_EQ(sys.vme.at(0x7001), 0x04);
    EXPECT_EQ(sys.vme.at(0x7002), 0x00);
    std::string got;
    // The offset lies far beyond the 0x10 bytes of the range, yet the read succeeds, and three
    // cycles return the word 03 04 three times.
    ASSERT_EQ(sys.read(f, 6, 0x123456, got), STATUS_SUCCESS);
    EXPECT_EQ(got, std::string("\x03\x04\x03\x04\x03\x04", 6));
    sys.close(f);
}

}  // namespace
}  // namespace tarnwick::dispatch

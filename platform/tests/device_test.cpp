#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/kernel.h"

namespace tarnwick::platform {
namespace {

struct MainExtension {
    explicit MainExtension(int v) : value(v) {}
    int value;
};

// Does nothing but succeed, so load_driver hands back a driver whose dispatch slots each test can
// fill as it needs.
NTSTATUS ok_entry(DriverObject&, std::string_view) { return STATUS_SUCCESS; }

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(io().load_driver("Tarnwick", "\\Registry\\Machine\\X", ok_entry, driver), 0u); }
    IoManager& io() { return kernel.io(); }

    Kernel kernel{KernelOptions{.clock = std::make_shared<VirtualClock>(), .dpc_mode = DpcQueue::Mode::Manual}};
    DriverObject* driver = nullptr;
};

TEST_F(DeviceTest, DevicesHaveTypedExtensionsAndUniqueNames) {
    DeviceObject* main = nullptr;
    ASSERT_EQ(io().create_device<MainExtension>(*driver, "\\Device\\TARNWICK", 0x8000, 0, false, main, 5),
              STATUS_SUCCESS);
    EXPECT_EQ(main->extension<MainExtension>().value, 5);
    EXPECT_EQ(main->extension_if<int>(), nullptr);
    EXPECT_TRUE(main->flags & DO_DEVICE_INITIALIZING);
    EXPECT_EQ(main->device_type(), 0x8000u);
    DeviceObject* again = nullptr;
    EXPECT_EQ(io().create_device(*driver, "\\device\\tarnwick", 0x8000, 0, false, again), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(io().create_device(*driver, "NoSlash", 0x8000, 0, false, again), STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(io().find_device("\\DEVICE\\TARNWICK"), main);
    EXPECT_EQ(driver->devices(), std::vector<DeviceObject*>{main});
    io().delete_device(*main);
    EXPECT_EQ(io().find_device("\\Device\\TARNWICK"), nullptr);
    EXPECT_TRUE(driver->devices().empty());
}

TEST_F(DeviceTest, SymbolicLinksResolveToADeviceAndTheRestOfThePath) {
    DeviceObject* disk = nullptr;
    ASSERT_EQ(io().create_device(*driver, "\\Device\\TRNWPdsk", FILE_DEVICE_DISK, 0, false, disk), STATUS_SUCCESS);
    ASSERT_EQ(io().create_symbolic_link("\\DosDevices\\V:", "\\Device\\TRNWPdsk"), STATUS_SUCCESS);
    ASSERT_EQ(io().create_symbolic_link("\\DosDevices\\Alias", "\\DosDevices\\V:\\M"), STATUS_SUCCESS);
    EXPECT_EQ(io().create_symbolic_link("\\DosDevices\\v:", "\\Device\\Other"), STATUS_OBJECT_NAME_COLLISION);
    struct Case {
        const char* name;
        NTSTATUS status;
        const char* remainder;
    };
    const Case cases[] = {
        {"\\Device\\TRNWPdsk", STATUS_SUCCESS, ""},
        {"\\DosDevices\\V:\\M\\sEa(0#10)", STATUS_SUCCESS, "\\M\\sEa(0#10)"},
        {"\\??\\v:\\", STATUS_SUCCESS, "\\"},
        {"\\DosDevices\\Alias\\x", STATUS_SUCCESS, "\\M\\x"},
        {"\\Device\\TRNWPdskX", STATUS_OBJECT_NAME_NOT_FOUND, ""},
        {"\\Nothing\\Here", STATUS_OBJECT_NAME_NOT_FOUND, ""},
        {"Device\\TRNWPdsk", STATUS_OBJECT_PATH_SYNTAX_BAD, ""},
    };
    for (const auto& c : cases) {
        DeviceObject* found = nullptr;
        std::string remainder;
        EXPECT_EQ(io().resolve(c.name, found, remainder), c.status) << c.name;
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(found, disk) << c.name;
            EXPECT_EQ(remainder, c.remainder) << c.name;
        }
    }
    EXPECT_EQ(io().symbolic_link_target("\\DosDevices\\V:"), "\\Device\\TRNWPdsk");
    EXPECT_EQ(io().delete_symbolic_link("\\DosDevices\\V:"), STATUS_SUCCESS);
    EXPECT_EQ(io().delete_symbolic_link("\\DosDevices\\V:"), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DeviceTest, LinksThatLoopEndUnresolved) {
    ASSERT_EQ(io().create_symbolic_link("\\A", "\\B"), STATUS_SUCCESS);
    ASSERT_EQ(io().create_symbolic_link("\\B", "\\A"), STATUS_SUCCESS);
    DeviceObject* found = nullptr;
    std::string remainder;
    EXPECT_EQ(io().resolve("\\A\\x", found, remainder), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DeviceTest, ReinitialisationRoutinesRunAgainWithAGrowingCountUntilTheyStop) {
    std::vector<std::uint32_t> counts;
    int context = 0;
    std::function<void(DriverObject&, void*, std::uint32_t)> routine = [&](DriverObject& d, void* ctx,
                                                                           std::uint32_t count) {
        EXPECT_EQ(ctx, &context);
        counts.push_back(count);
        if (count < 4) d.register_reinitialization(routine, ctx);  // not mounted yet: try again later
    };
    driver->register_reinitialization(routine, &context);
    std::size_t rounds = 0;
    while (io().run_reinitialization() != 0) ++rounds;
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(rounds, 3u);
    EXPECT_EQ(io().run_reinitialization(), 0u);
    EXPECT_EQ(counts.size(), 4u);
}

TEST_F(DeviceTest, AFailedDriverEntryLeavesNoDeviceBehind) {
    DriverObject* failed = nullptr;
    const NTSTATUS status = io().load_driver(
        "Broken", "",
        [](DriverObject& d, std::string_view) {
            DeviceObject* dev = nullptr;
            d.io().create_device(d, "\\Device\\Broken", FILE_DEVICE_UNKNOWN, 0, false, dev);
            return STATUS_DEVICE_NOT_CONNECTED;
        },
        failed);
    EXPECT_EQ(status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(io().find_device("\\Device\\Broken"), nullptr);
}

TEST_F(DeviceTest, UnloadRunsTheUnloadRoutineAndRemovesDevices) {
    bool unloaded = false;
    DeviceObject* dev = nullptr;
    ASSERT_EQ(io().create_device(*driver, "\\Device\\Gone", FILE_DEVICE_UNKNOWN, 0, false, dev), STATUS_SUCCESS);
    driver->unload = [&](DriverObject&) { unloaded = true; };
    io().unload_driver(*driver);
    EXPECT_TRUE(unloaded);
    EXPECT_EQ(io().find_device("\\Device\\Gone"), nullptr);
}

// A file system that mounts on the disk, a filter above its volume, and a
// kernel-mode open by name through a link.
TEST_F(DeviceTest, OpenByNameMountsTheVolumeAndGoesThroughTheFilter) {
    DeviceObject* disk = nullptr;
    ASSERT_EQ(io().create_device(*driver, "\\Device\\TRNWPdsk", FILE_DEVICE_DISK, 0, false, disk), STATUS_SUCCESS);
    ASSERT_EQ(io().create_symbolic_link("\\DosDevices\\V:", "\\Device\\TRNWPdsk"), STATUS_SUCCESS);
    DriverObject* fat = nullptr;
    ASSERT_EQ(io().load_driver("Fat", "", ok_entry, fat), STATUS_SUCCESS);
    std::vector<std::string> seen;
    fat->dispatch(MajorFunction::Create) = [&](DeviceObject&, Irp& irp) {
        seen.push_back("fs:" + irp.current_location().file_object->file_name);
        irp.complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    };
    fat->dispatch(MajorFunction::Cleanup) = fat->dispatch(MajorFunction::Close) = [&](DeviceObject&, Irp& irp) {
        seen.push_back(std::string(major_function_name(irp.current_location().major_function)));
        irp.complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    };
    io().register_file_system([&](DeviceObject& real, Vpb& vpb, DeviceObject*& volume) {
        EXPECT_EQ(&real, disk);
        EXPECT_EQ(vpb.real_device, disk);
        return io().create_device(*fat, "", FILE_DEVICE_DISK_FILE_SYSTEM, 0, false, volume);
    });
    ASSERT_EQ(io().mount_volume(*disk), STATUS_SUCCESS);
    ASSERT_TRUE(disk->vpb()->flags & VPB_MOUNTED);
    DeviceObject* volume = disk->vpb()->device_object;
    ASSERT_NE(volume, nullptr);

    DeviceObject* filter = nullptr;
    ASSERT_EQ(io().create_device(*driver, "\\TRNWFilter", FILE_DEVICE_FILE_SYSTEM, 0, false, filter), STATUS_SUCCESS);
    ASSERT_EQ(io().attach_device_to_stack(*filter, *volume), volume);
    driver->dispatch(MajorFunction::Create) = [&](DeviceObject& self, Irp& irp) {
        seen.push_back("filter:" + irp.current_location().file_object->file_name);
        irp.skip_current_location();
        return self.driver().io().call_driver(*self.lower_device(), irp);
    };
    driver->dispatch(MajorFunction::Cleanup) =
        driver->dispatch(MajorFunction::Close) = [](DeviceObject& self, Irp& irp) {
            irp.skip_current_location();
            return self.driver().io().call_driver(*self.lower_device(), irp);
        };

    std::shared_ptr<FileObject> file;
    ASSERT_EQ(io().open_file("\\DosDevices\\V:\\M\\x", {}, file), STATUS_SUCCESS);
    EXPECT_TRUE(file->flags & FO_SYNCHRONOUS_IO);
    EXPECT_EQ(file->device_object, disk);
    EXPECT_EQ(io().close_file(file), STATUS_SUCCESS);
    EXPECT_EQ(seen, (std::vector<std::string>{"filter:\\M\\x", "fs:\\M\\x", "IRP_MJ_CLEANUP", "IRP_MJ_CLOSE"}));

    io().detach_device(*volume);
    EXPECT_EQ(volume->attached_device(), nullptr);
    EXPECT_EQ(filter->lower_device(), nullptr);
}

TEST_F(DeviceTest, KernelHelpersMoveDataThroughBufferedDevices) {
    DeviceObject* main = nullptr;
    ASSERT_EQ(io().create_device(*driver, "\\Device\\Main", 0x8000, 0, false, main), STATUS_SUCCESS);
    main->flags |= DO_BUFFERED_IO;
    driver->dispatch(MajorFunction::Create) = [](DeviceObject&, Irp& irp) {
        irp.complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    };
    driver->dispatch(MajorFunction::DeviceControl) = [](DeviceObject&, Irp& irp) {
        auto& dc = irp.current_location().device_control;
        EXPECT_EQ(dc.input_buffer_length, 2u);
        // Reply with the input reversed.
        std::byte a = irp.system_buffer[0], b = irp.system_buffer[1];
        irp.system_buffer[0] = b;
        irp.system_buffer[1] = a;
        irp.complete(STATUS_SUCCESS, 2);
        return STATUS_SUCCESS;
    };
    std::shared_ptr<FileObject> file;
    ASSERT_EQ(io().open_file("\\Device\\Main", {}, file), STATUS_SUCCESS);
    const std::byte in[2] = {std::byte{1}, std::byte{2}};
    std::byte out[4] = {};
    std::uint64_t moved = 0;
    EXPECT_EQ(io().device_control(file, ctl_code(0x8000, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS), in, out, moved),
              STATUS_SUCCESS);
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(out[0], std::byte{2});
    EXPECT_EQ(out[1], std::byte{1});
    EXPECT_EQ(ctl_code(0x8000, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS), 0x80002000u);
}

TEST_F(DeviceTest, ShutdownReachesRegisteredDevicesNewestFirst) {
    DeviceObject *a = nullptr, *b = nullptr;
    ASSERT_EQ(io().create_device(*driver, "\\Device\\A", FILE_DEVICE_UNKNOWN, 0, false, a), STATUS_SUCCESS);
    ASSERT_EQ(io().create_device(*driver, "\\Device\\B", FILE_DEVICE_UNKNOWN, 0, false, b), STATUS_SUCCESS);
    std::vector<DeviceObject*> order;
    driver->dispatch(MajorFunction::Shutdown) = [&](DeviceObject& d, Irp& irp) {
        order.push_back(&d);
        irp.complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    };
    io().register_shutdown_notification(*a);
    io().register_shutdown_notification(*b);
    io().shutdown();
    EXPECT_EQ(order, (std::vector<DeviceObject*>{b, a}));
}

// ---- device queue

class DeviceQueueTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_EQ(io().create_device(*driver, "\\Device\\Q", FILE_DEVICE_UNKNOWN, 0, false, dev), STATUS_SUCCESS);
        driver->dispatch(MajorFunction::Read) = [](DeviceObject& d, Irp& irp) {
            d.device_queue().start_packet(irp);
            return STATUS_PENDING;
        };
    }
    std::shared_ptr<Irp> send(std::uint32_t tag, std::vector<std::uint32_t>& completed) {
        auto irp = Irp::create(dev->stack_size());
        irp->next_location().major_function = MajorFunction::Read;
        irp->next_location().read_write.key = tag;
        irp->set_completion_callback([&completed, tag](Irp&) { completed.push_back(tag); });
        EXPECT_EQ(io().call_driver(*dev, *irp), STATUS_PENDING);
        return irp;
    }
    DeviceObject* dev = nullptr;
};

TEST_F(DeviceQueueTest, OnePacketAtATimeInArrivalOrder) {
    std::vector<std::uint32_t> started, completed;
    std::atomic<int> active{0};
    int max_active = 0;
    driver->start_io = [&](DeviceObject&, Irp& irp) {
        EXPECT_EQ(current_irql(), DISPATCH_LEVEL);
        max_active = std::max(max_active, ++active);
        started.push_back(irp.current_location().read_write.key);
        --active;
    };
    std::vector<std::shared_ptr<Irp>> irps;
    for (std::uint32_t tag = 1; tag <= 4; ++tag) irps.push_back(send(tag, completed));
    EXPECT_EQ(started, std::vector<std::uint32_t>{1});  // the others wait behind the first
    EXPECT_EQ(dev->device_queue().queued(), 3u);
    // The driver finishes each current packet from another thread (a DPC).
    for (int i = 0; i < 4; ++i) {
        std::thread([&] {
            Irp* current = dev->device_queue().current_irp();
            current->complete(STATUS_SUCCESS, 0);
            dev->device_queue().start_next_packet();
        }).join();
    }
    EXPECT_EQ(started, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(completed, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(max_active, 1);
    EXPECT_FALSE(dev->device_queue().busy());
}

TEST_F(DeviceQueueTest, StartNextFromInsideTheStartRoutineDoesNotNest) {
    std::vector<std::uint32_t> started, completed;
    int depth = 0, max_depth = 0;
    bool hold_first = true;
    driver->start_io = [&](DeviceObject& d, Irp& irp) {
        max_depth = std::max(max_depth, ++depth);
        started.push_back(irp.current_location().read_write.key);
        if (!hold_first) {
            irp.complete(STATUS_SUCCESS, 0);
            d.device_queue().start_next_packet();
        }
        --depth;
    };
    std::vector<std::shared_ptr<Irp>> irps;
    for (std::uint32_t tag = 1; tag <= 5; ++tag) irps.push_back(send(tag, completed));
    hold_first = false;
    dev->device_queue().current_irp()->complete(STATUS_SUCCESS, 0);
    dev->device_queue().start_next_packet();
    EXPECT_EQ(started, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(completed.size(), 5u);
    EXPECT_EQ(max_depth, 1);
}

TEST_F(DeviceQueueTest, CancellingAQueuedPacketTakesItOutUnstarted) {
    std::vector<std::uint32_t> started, completed;
    driver->start_io = [&](DeviceObject&, Irp& irp) { started.push_back(irp.current_location().read_write.key); };
    auto first = send(1, completed);
    auto second = send(2, completed);
    auto third = send(3, completed);
    EXPECT_TRUE(second->cancel());
    EXPECT_EQ(second->io_status.status, STATUS_CANCELLED);
    EXPECT_EQ(completed, std::vector<std::uint32_t>{2});
    EXPECT_FALSE(first->cancel());  // started: no longer cancelable through the queue
    first->complete(STATUS_SUCCESS, 0);
    dev->device_queue().start_next_packet();
    EXPECT_EQ(started, (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(DeviceQueueTest, PacketsLeftQueuedWhenTheDeviceGoesAreCancelled) {
    std::vector<std::uint32_t> completed;
    driver->start_io = [](DeviceObject&, Irp&) {};
    auto first = send(1, completed);
    auto second = send(2, completed);
    auto third = send(3, completed);
    first->complete(STATUS_SUCCESS, 0);
    io().delete_device(*dev);
    EXPECT_EQ(completed, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(second->io_status.status, STATUS_CANCELLED);
    EXPECT_EQ(third->io_status.status, STATUS_CANCELLED);
}

}  // namespace
}  // namespace tarnwick::platform

#include "driver/load/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/backends/generic/generic_backend.h"
#include "driver/tests/bare_machine.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"

namespace tarnwick::driver {
namespace {

using namespace platform;
using backends::CpuModelRow;
using backends::VendorContext;
using backends::VendorOps;

// A back-end for the tests: one interrupt line (or what a case asks for), a
// source the test makes pending, and counts of what the core called.
struct TestBackend {
    int lines = 1;
    std::uint32_t vector = 0;
    int info_error = 0;  // a negative result other than -1 at index 0
    NTSTATUS init_status = STATUS_SUCCESS;
    std::uint16_t pending = 0;
    int inits = 0, shutdowns = 0, isr_calls = 0;
    std::optional<backends::MemoryResource> slave_ram;
    std::function<void()> inside_isr;
    std::function<void()> inside_shutdown;
};
// Set by the fixture's constructor and null again after its destructor. The functions below use it
// unchecked, so the driver must be unloaded before it is cleared.
TestBackend* g_backend = nullptr;

NTSTATUS test_init(VendorContext& ctx, const backends::VendorInitArgs& args) {
    ++g_backend->inits;
    g_backend->slave_ram = args.slave_ram;
    // What the core hands every back-end.
    EXPECT_NE(ctx.kernel, nullptr);
    EXPECT_NE(ctx.hal, nullptr);
    EXPECT_NE(ctx.claims, nullptr);
    EXPECT_NE(ctx.parameters, nullptr);
    EXPECT_NE(ctx.reporter, nullptr);
    EXPECT_EQ(args.registry_path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Tarnwick");
    return g_backend->init_status;
}
void test_shutdown(VendorContext&) {
    ++g_backend->shutdowns;
    if (g_backend->inside_shutdown) g_backend->inside_shutdown();
}
backends::LineInfo test_info(VendorContext&, unsigned index, backends::InterruptLineInfo& line, std::uint8_t& sync) {
    if (index == 0 && g_backend->info_error) return backends::LineInfo{g_backend->info_error};
    if (static_cast<int>(index) >= g_backend->lines) return backends::LineInfo::no_more_lines;
    line.vector = g_backend->vector;
    line.irql = 5;
    line.mode = InterruptMode::LevelSensitive;
    line.affinity = 1;
    sync = std::max<std::uint8_t>(sync, 5);
    return backends::LineInfo::described;
}
std::uint16_t test_isr(VendorContext&) {
    ++g_backend->isr_calls;
    if (g_backend->inside_isr) g_backend->inside_isr();
    return std::exchange(g_backend->pending, 0);
}
std::uint32_t test_vector(VendorContext&, unsigned source, std::uint8_t*) { return 0x40 + source; }
NTSTATUS test_control(VendorContext&, std::uint32_t code, std::uint32_t, backends::ControlValue value) {
    if (code != backends::VC_DEFAULT_VECTOR) return STATUS_NOT_SUPPORTED;
    value.answer(0xAB);
    return STATUS_SUCCESS;
}

VendorOps make_test_ops() {
    VendorOps ops = backends::generic::ops_with_init(test_init);
    ops.Vendor_Shutdown = test_shutdown;
    ops.Vendor_Interrupt_Info = test_info;
    ops.Vendor_Isr = test_isr;
    ops.Vendor_Get_Vector = test_vector;
    ops.Vendor_Control = test_control;
    return ops;
}
const VendorOps kTestOps = make_test_ops();
const CpuModelRow kTestRows[] = {
    {u"XVME655", backends::BackendKind::Universe, 1, "XYCOM", "XVME655", 655, backends::InterruptVariant::Standard,
     false, &kTestOps},
};

// A file system driver whose mount routine declines the first rounds and
// whose volume device answers creates with a chosen status.
struct TestFileSystem {
    NTSTATUS create_status = STATUS_SUCCESS;
    // With 2, mount rounds one and two are declined and the third succeeds.
    int decline_mounts = 0;
    int mounts = 0;
    DriverObject* driver = nullptr;
    DeviceObject* volume = nullptr;

    void install(IoManager& io) {
        ASSERT_EQ(io.load_driver(
                      "TestFs", "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TestFs",
                      [this](DriverObject& d, std::string_view) {
                          for (auto& r : d.major_function) {
                              r = [this](DeviceObject&, Irp& irp) {
                                  const NTSTATUS st = irp.current_location().major_function == MajorFunction::Create
                                                          ? create_status
                                                          : STATUS_SUCCESS;
                                  irp.complete(st);
                                  return st;
                              };
                          }
                          return STATUS_SUCCESS;
                      },
                      driver),
                  STATUS_SUCCESS);
        io.register_file_system([this, &io](DeviceObject&, Vpb&, DeviceObject*& out) {
            if (++mounts <= decline_mounts) return STATUS_UNRECOGNIZED_VOLUME;
            const NTSTATUS st = io.create_device(*driver, "", FILE_DEVICE_DISK_FILE_SYSTEM, 0, false, volume);
            if (!NT_SUCCESS(st)) return st;
            volume->flags = DO_BUFFERED_IO;
            out = volume;
            return STATUS_SUCCESS;
        });
    }
};

const std::string kParametersKey = std::string(kServiceKey) + "\\Parameters";

class DriverLoad : public ::testing::Test {
protected:
    DriverLoad() : kernel_(options()), hal_(machine_, kernel_.interrupts()), driver_(kernel_, hal_) {
        g_backend = &backend_;
        backend_.vector = hal_.interrupt_controller().vector_for_line(1);
        driver_.reporter().add_listener([this](const Report& r) { said_.push_back(to_utf8(r.text)); });
    }
    ~DriverLoad() override {
        if (object_) kernel_.io().unload_driver(*object_);
        g_backend = nullptr;
    }
    static KernelOptions options() {
        KernelOptions o;
        o.clock = std::make_shared<VirtualClock>();
        o.dpc_mode = DpcQueue::Mode::Manual;
        return o;
    }
    void set_model(std::string_view model) {
        ASSERT_EQ(kernel_.registry().set_value(kParametersKey, "CPU_Model", RegValue::sz(std::string(model))),
                  STATUS_SUCCESS);
    }
    NTSTATUS load() {
        return kernel_.io().load_driver("Tarnwick", std::string(kServiceKey), driver_.entry_routine(), object_);
    }
    bool said(std::string_view text) const {
        for (const auto& s : said_)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
    bool nothing_left() {
        IoManager& io = kernel_.io();
        return io.find_device(kMainDeviceName) == nullptr && io.find_device(kDiskDeviceName) == nullptr &&
               !io.symbolic_link_target(kMainDeviceLink) && !io.symbolic_link_target("\\DosDevices\\V:") &&
               object_ == nullptr;
    }
    void unload() {
        kernel_.io().unload_driver(*object_);
        object_ = nullptr;
    }

    // Declaration order matters: hal_ is built from the machine and the kernel's interrupts, and
    // driver_ from the kernel and hal_. Destruction runs the other way, so the driver goes before
    // the objects it refers to.
    Kernel kernel_;
    testing::BareMachine machine_;
    hal::Hal hal_;
    TestBackend backend_;
    Driver driver_;
    DriverObject* object_ = nullptr;
    std::vector<std::string> said_;
};

TEST_F(DriverLoad, ModelSelection) {
    struct Case {
        std::optional<std::string> model;  // none: the value is missing
        NTSTATUS status;
        const char* message;
    };
    const Case cases[] = {
        {"", STATUS_DEVICE_NOT_CONNECTED, "Registry CPU_Model unsupported"},
        {"NOSUCHBOARD", STATUS_DEVICE_NOT_CONNECTED, "Registry CPU_Model unsupported"},
        {std::nullopt, STATUS_DEVICE_NOT_CONNECTED, "Registry CPU_Model unsupported"},
        // The TSI148 row on a machine without its chip.
        {"radstonese1", STATUS_INSUFFICIENT_RESOURCES, "Couldn't find the TSI148 PCI / VME Interface chip ID"},
        // A bridge row on a bare machine (no resource map to place its windows in).
        {"xvme655", STATUS_OBJECT_NAME_NOT_FOUND, "Vendor_Init failed (C0000034h)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.value_or("(missing)"));
        said_.clear();
        if (c.model)
            set_model(*c.model);
        else
            kernel_.registry().delete_value(kParametersKey, "CPU_Model");
        EXPECT_EQ(load(), c.status);
        EXPECT_TRUE(said(c.message));
        EXPECT_TRUE(nothing_left());
        EXPECT_FALSE(driver_.ready());
    }
    // The first report went to the event log with its exact text.
    ASSERT_FALSE(kernel_.event_log().entries().empty());
    const auto entry = kernel_.event_log().entries().front();
    EXPECT_EQ(entry.error_code, 0x80070001u);
    EXPECT_EQ(entry.final_status, 0x40000018u);
    ASSERT_EQ(entry.strings.size(), 1u);
    EXPECT_TRUE(entry.strings[0].starts_with(u"driver.cpp,"));
    EXPECT_TRUE(entry.strings[0].ends_with(u"): Registry CPU_Model unsupported"));
    EXPECT_EQ(kernel_.pool().outstanding(kDriverPoolTag).chunks, 0u);
}

TEST_F(DriverLoad, LowerCaseNamePicksTheRow) {
    driver_.set_model_table(kTestRows);
    set_model("xvme655");
    ASSERT_EQ(load(), STATUS_SUCCESS);
    ASSERT_NE(driver_.current_model(), nullptr);
    // Compares addresses, which shows that the driver points at the table's own row and not at a
    // copy.
    EXPECT_EQ(driver_.current_model(), &kTestRows[0]);
    EXPECT_EQ(backend_.inits, 1);
}

// Loads twice with one driver object, first without the slave RAM values and then with them, so
// the second load has to read the registry afresh.
TEST_F(DriverLoad, SlaveRamDescriptorReachesTheBackEndAndTheRangeTable) {
    driver_.set_model_table(kTestRows);
    set_model("XVME655");
    {
        ASSERT_EQ(load(), STATUS_SUCCESS);
        EXPECT_FALSE(backend_.slave_ram.has_value());  // length 0: none
        EXPECT_EQ(driver_.slave_ranges()[0].length, 0u);
        unload();
    }
    kernel_.registry().set_value(kParametersKey, "SlaveRamBase", RegValue::dword(0x0F000000));
    kernel_.registry().set_value(kParametersKey, "SlaveRamLength", RegValue::dword(0x00100000));
    ASSERT_EQ(load(), STATUS_SUCCESS);
    ASSERT_TRUE(backend_.slave_ram.has_value());
    EXPECT_EQ(backend_.slave_ram->start, 0x0F000000u);
    EXPECT_EQ(backend_.slave_ram->length, 0x00100000u);
    EXPECT_EQ(driver_.slave_ranges()[0].start, 0x0F000000u);
    EXPECT_EQ(driver_.slave_ranges()[0].length, 0x00100000u);
    // The range is entered in the table, but nobody has taken it yet.
    EXPECT_FALSE(driver_.slave_ranges()[0].in_use);
}

TEST_F(DriverLoad, GenericLoadsEndToEnd) {
    set_model("GENERIC");
    kernel_.registry().set_value(kParametersKey, "DriveLetter", RegValue::sz("w"));
    ASSERT_EQ(load(), STATUS_SUCCESS);
    EXPECT_EQ(driver_.current_model()->name, u"GENERIC");
    EXPECT_TRUE(driver_.ready());
    EXPECT_FALSE(driver_.interrupts_connected());
    EXPECT_FALSE(driver_.synchronised_call().attached());  // still the spin lock
    EXPECT_EQ(driver_.synchronised([] { return current_irql(); }), DRIVER_LOCK_LEVEL);
    EXPECT_FALSE(driver_.default_vector().has_value());  // code 4 is not supported
    EXPECT_NE(driver_.dma_adapter(), nullptr);
    EXPECT_EQ(driver_.slave_ranges().size(), kSlaveRangeEntries);
    // The generic back-end's empty report under the resource owner name.
    const auto claim =
        kernel_.registry().get(std::string(hal::kResourceMapKey) + "\\" + driver_.resource_claims().claim_key(),
                               hal::ResourceMap::driver_value("Tarnwick", false));
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(claim->to_bytes().size(), 36u);

    IoManager& io = kernel_.io();
    DeviceObject* main = io.find_device(kMainDeviceName);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main, driver_.main_device());
    EXPECT_EQ(main->device_type(), kMainDeviceType);
    EXPECT_TRUE(main->flags & DO_BUFFERED_IO);
    EXPECT_FALSE(main->flags & DO_DEVICE_INITIALIZING);
    EXPECT_EQ(io.symbolic_link_target(kMainDeviceLink), std::string(kMainDeviceName));
    ASSERT_NE(io.find_device(kDiskDeviceName), nullptr);
    EXPECT_EQ(io.symbolic_link_target("\\DosDevices\\W:"), std::string(kDiskDeviceName));

    // A client-caused report now reaches the status ring and wakes the service.
    int wakes = 0;
    driver_.set_wake_handler([&] { ++wakes; });
    TW_REPORT(driver_.reporter(), kReportToRing, "Bad option %c.", 'Z');
    kernel_.dpcs().drain();
    EXPECT_EQ(wakes, 1);
    // Kernel C's kinds go through the same ring, after the log line.
    const std::uint8_t command[] = {'l', 's'};
    EXPECT_TRUE(driver_.write_status_string(StatusRing::kKindCommand, command));
    kernel_.dpcs().drain();
    EXPECT_EQ(wakes, 2);
    std::vector<std::uint8_t> out(400);
    out.resize(driver_.read_status_strings(out));
    const std::u16string line = u"\r\n    Bad option Z.";
    const std::size_t first = out[0] | (out[1] << 8);
    ASSERT_EQ(out.size(), 8 + first + 8 + 2);
    EXPECT_EQ(std::int16_t(out[2] | (out[3] << 8)), std::int16_t(first + 2));
    std::u16string text;
    for (std::size_t i = 0; i < first; i += 2) text.push_back(char16_t(out[8 + i] | (out[9 + i] << 8)));
    EXPECT_TRUE(text.starts_with(u"Tarnwick(driver_load_test.cpp,"));
    EXPECT_TRUE(text.ends_with(line));
    const std::vector<std::uint8_t> second(out.begin() + 8 + first, out.end());
    EXPECT_EQ(second, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 'l', 's'}));

    // Above DISPATCH_LEVEL (inside the synchronised call) an event log report
    // goes to the ring instead.
    const std::size_t logged = kernel_.event_log().entries().size();
    driver_.synchronised([&] { TW_REPORT(driver_.reporter(), kReportToEventLog, "at high IRQL"); });
    EXPECT_EQ(kernel_.event_log().entries().size(), logged);
    std::vector<std::uint8_t> high(600);
    high.resize(driver_.read_status_strings(high));
    ASSERT_GT(high.size(), 8u);
    EXPECT_EQ(high.size(), 8u + (high[0] | (high[1] << 8)));
    std::u16string high_text;
    for (std::size_t i = 8; i + 1 < high.size(); i += 2) high_text.push_back(char16_t(high[i] | (high[i + 1] << 8)));
    EXPECT_TRUE(high_text.ends_with(u"): at high IRQL")) << to_utf8(high_text);

    // Without a mounted V drive the filter attachment retries, then gives up.
    while (io.run_reinitialization() > 0) {
    }
    EXPECT_TRUE(driver_.attach_given_up());
    EXPECT_EQ(driver_.attach_calls(), kMaxAttachTries + 1);
    EXPECT_TRUE(said("Too many failed attach tries")) << ::testing::PrintToString(said_);
    EXPECT_EQ(driver_.filter_device(), nullptr);
    EXPECT_TRUE(driver_.ready());

    unload();
    EXPECT_TRUE(nothing_left());
    EXPECT_FALSE(io.symbolic_link_target("\\DosDevices\\W:"));
    EXPECT_EQ(kernel_.pool().outstanding(kDriverPoolTag).chunks, 0u);
}

TEST_F(DriverLoad, MissingParametersKeyStillLoads) {
    // Guards the premise of the test: nothing in the fixture may have created the key before the
    // load.
    ASSERT_FALSE(kernel_.registry().key_exists(kParametersKey));
    // Without the key no registry value can name a model, so the override has to supply it.
    driver_.set_model_override("GENERIC");
    ASSERT_EQ(load(), STATUS_SUCCESS);
    EXPECT_FALSE(driver_.parameters().key_read);
    // From here on these are the values that apply when the key could not be read.
    EXPECT_EQ(driver_.parameters().BreakOnEntry, 1u);
    EXPECT_EQ(driver_.parameters().DebugLevel, 0x7FFFFFFFu);
    EXPECT_EQ(driver_.parameters().SYSCON, kNotSet);
    EXPECT_TRUE(kernel_.io().symbolic_link_target(kMainDeviceLink).has_value());
}

TEST_F(DriverLoad, InterruptLineMovesTheSynchronisedCallAndNestsInsideTheRoutine) {
    driver_.set_model_table(kTestRows);
    set_model("XVME655");
    std::vector<std::pair<unsigned, std::uint32_t>> sources;
    driver_.set_source_sink([&](unsigned s, std::uint32_t v, bool) { sources.emplace_back(s, v); });
    ASSERT_EQ(load(), STATUS_SUCCESS);
    EXPECT_EQ(driver_.interrupt_lines(), 1u);
    EXPECT_TRUE(driver_.synchronised_call().attached());
    EXPECT_EQ(driver_.default_vector(), std::optional<std::uint32_t>(0xAB));
    EXPECT_EQ(driver_.vendor_context().sync_irql, 5);

    // The call now runs at the interrupt's synchronisation IRQL, and nested
    // calls run at once (no second acquisition).
    int depth = 0;
    driver_.synchronised([&] {
        EXPECT_EQ(current_irql(), 5);
        driver_.synchronised([&] { depth = 2; });
    });
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(current_irql(), PASSIVE_LEVEL);

    // A synchronised call made by the interrupt routine runs at once too.
    bool ran_inside = false;
    backend_.inside_isr = [&] {
        EXPECT_EQ(current_irql(), 5);
        driver_.synchronised([&] { ran_inside = true; });
    };
    backend_.pending = 3;
    EXPECT_TRUE(kernel_.interrupts().deliver(backend_.vector));
    EXPECT_TRUE(ran_inside);
    EXPECT_EQ(backend_.isr_calls, 2);  // until the back-end has nothing more
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0], std::make_pair(3u, 0x43u));
    EXPECT_FALSE(kernel_.interrupts().deliver(backend_.vector));  // nothing pending

    // The back-end takes its state down with no line connected: an
    // interrupt meanwhile reaches no routine of it.
    const int isr_calls = backend_.isr_calls;
    backend_.inside_shutdown = [&] {
        EXPECT_FALSE(driver_.interrupts_connected());
        backend_.pending = 3;
        EXPECT_FALSE(kernel_.interrupts().deliver(backend_.vector));
        EXPECT_EQ(backend_.isr_calls, isr_calls);
    };
    int steps = 0;
    driver_.add_shutdown_step([&] {
        ++steps;
        EXPECT_EQ(backend_.shutdowns, 1);  // after the back-end
        EXPECT_FALSE(driver_.interrupts_connected());
    });
    driver_.shutdown();
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(backend_.shutdowns, 1);
    EXPECT_FALSE(driver_.synchronised_call().attached());
    EXPECT_EQ(driver_.synchronised([] { return current_irql(); }), DRIVER_LOCK_LEVEL);
    EXPECT_EQ(kernel_.interrupts().connected(backend_.vector), 0u);
    driver_.shutdown();  // once only
    EXPECT_EQ(backend_.shutdowns, 1);
    unload();
    EXPECT_EQ(backend_.shutdowns, 1);
}

TEST_F(DriverLoad, UnloadWithoutShutdownStillReleasesTheBackEnd) {
    driver_.set_model_table(kTestRows);
    set_model("XVME655");
    ASSERT_EQ(load(), STATUS_SUCCESS);
    unload();
    EXPECT_EQ(backend_.shutdowns, 1);
    EXPECT_EQ(kernel_.interrupts().connected(backend_.vector), 0u);
    EXPECT_TRUE(nothing_left());
}

TEST_F(DriverLoad, BackEndFailuresUndoEverything) {
    struct Case {
        const char* name;
        std::function<void(TestBackend&)> setup;
        const char* message;
        // How many Vendor_Shutdown calls are expected: none if Vendor_Init itself failed, one if
        // it had succeeded before the later failure.
        int shutdowns;
    };
    const Case cases[] = {
        {"init", [](TestBackend& b) { b.init_status = STATUS_INSUFFICIENT_RESOURCES; },
         "Vendor_Init failed (C000009Ah).", 0},
        {"info", [](TestBackend& b) { b.info_error = -2; }, "No CPU Vendor interrupt info.", 1},
        {"connect", [](TestBackend& b) { b.vector = 0x7777; }, "Couldn't connect the interrupt.", 1},
    };
    driver_.set_model_table(kTestRows);
    set_model("XVME655");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset in place, so the global pointer stays valid. This also sets the vector to 0, so it
        // is looked up again, and the case's setup comes last so that it can override it.
        backend_ = TestBackend{};
        backend_.vector = hal_.interrupt_controller().vector_for_line(1);
        c.setup(backend_);
        said_.clear();
        EXPECT_FALSE(NT_SUCCESS(load()));
        EXPECT_TRUE(said(c.message));
        EXPECT_EQ(backend_.shutdowns, c.shutdowns);
        EXPECT_TRUE(nothing_left());
        EXPECT_FALSE(driver_.synchronised_call().attached());
    }
}

TEST_F(DriverLoad, FilterAttachesOnceTheVolumeMountsAndRegistersForShutdown) {
    TestFileSystem fs;
    // The driver's first two attempts find no volume, so the third is the one that attaches, which
    // gives the three attach calls checked below.
    fs.decline_mounts = 2;
    fs.install(kernel_.io());
    backend_.lines = 0;
    driver_.set_model_table(kTestRows);
    set_model("XVME655");
    ASSERT_EQ(load(), STATUS_SUCCESS);
    IoManager& io = kernel_.io();
    while (io.run_reinitialization() > 0) {
    }
    EXPECT_EQ(driver_.attach_calls(), 3u);
    EXPECT_FALSE(driver_.attach_given_up());
    DeviceObject* filter = driver_.filter_device();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(io.find_device(kFilterDeviceName), filter);
    EXPECT_EQ(filter->device_type(), FILE_DEVICE_FILE_SYSTEM);
    EXPECT_EQ(filter->lower_device(), fs.volume);
    EXPECT_EQ(filter->extension<FilterExtension>().lower, fs.volume);
    EXPECT_TRUE(filter->flags & DO_DIRECT_IO);
    EXPECT_TRUE(filter->flags & DO_BUFFERED_IO);  // copied from the volume

    // The system's shutdown reaches the main device, which shuts the back-end down.
    io.shutdown();
    // The shutdown ran without a direct call to the driver; the unload that follows must leave the
    // count at 1.
    EXPECT_EQ(backend_.shutdowns, 1);
    unload();
    EXPECT_EQ(backend_.shutdowns, 1);
    EXPECT_EQ(io.find_device(kFilterDeviceName), nullptr);
    EXPECT_EQ(fs.volume->attached_device(), nullptr);
    // The file system's driver goes last, after the filter has been detached from its volume.
    io.unload_driver(*fs.driver);
}

// Unlike a volume that is not mounted yet, a refused open is final: the driver gives up after one
// call and does not retry.
TEST_F(DriverLoad, FilterGivesUpWhenTheRootCannotBeOpened) {
    TestFileSystem fs;
    fs.create_status = STATUS_ACCESS_DENIED;
    fs.install(kernel_.io());
    set_model("GENERIC");
    ASSERT_EQ(load(), STATUS_SUCCESS);
    while (kernel_.io().run_reinitialization() > 0) {
    }
    EXPECT_EQ(driver_.attach_calls(), 1u);
    EXPECT_TRUE(driver_.attach_given_up());
    // The status in the text, C0000022, is the STATUS_ACCESS_DENIED set above, so the volume's own
    // answer reaches the report.
    EXPECT_TRUE(said("Open of \\Device\\TRNWPdsk\\ failed, sts: C0000022")) << ::testing::PrintToString(said_);
    EXPECT_EQ(driver_.filter_device(), nullptr);
    unload();
    kernel_.io().unload_driver(*fs.driver);
}

}  // namespace
}  // namespace tarnwick::driver

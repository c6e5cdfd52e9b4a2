#include "driver/load/driver.h"

#include "platform/irql.h"
#include "platform/text.h"

namespace tarnwick::driver {

using namespace platform;
using backends::InterruptLineInfo;

namespace {

// The event log message of every driver entry: the driver name, then the text.
constexpr std::uint32_t kMessageCode = driver::EventLogEntry::kErrorCode;
// A back-end that keeps reporting sources would hold the interrupt thread
// for ever; one interrupt serves at most this many.
constexpr int kMaxSourcesPerInterrupt = 64;

}  // namespace

Driver::Driver(Kernel& kernel, hal::Hal& hal)
    : kernel_(kernel), hal_(hal), allocator_(kernel.pool()), claims_(kernel.registry()) {
    ErrorReporter::Hooks hooks;
    hooks.above_dispatch = [] { return current_irql() > DISPATCH_LEVEL; };
    hooks.write_event_log = [this](const driver::EventLogEntry& e) {
        auto entry = kernel_.event_log().allocate_entry(std::string(kDriverName), e.encode().size());
        if (!entry) return false;
        entry->error_code = driver::EventLogEntry::kErrorCode;
        entry->final_status = driver::EventLogEntry::kFinalStatus;
        entry->device_offset = e.device_offset;
        entry->strings = {e.text};
        kernel_.event_log().write(std::move(*entry));
        return true;
    };
    hooks.synchronised = [this](const std::function<void()>& fn) { sync_([&] { fn(); }); };
    hooks.ring_written = [this] {
        if (!wake_dpc_) return;
        IrqlGuard at_dispatch(DISPATCH_LEVEL);
        wake_dpc_->queue();
    };
    reporter_.set_hooks(std::move(hooks));
    vendor_.find_row = [this](std::u16string_view cpu_model) {
        return backends::find_cpu_model(model_table_, cpu_model);
    };
    vendor_.reporter = &reporter_;
    vendor_.release_claims = [this] { return claims_.release(); };
    vendor_.kernel = &kernel_;
    vendor_.hal = &hal_;
    vendor_.claims = &claims_;
    vendor_.parameters = &parameters_;
}

Driver::~Driver() {
    // A host that never unloaded still must not leave lines connected to a
    // routine that is about to go.
    disconnect_interrupts();
}

// The returned routine holds a plain pointer to this object, so the Driver must outlive any load
// made through it.
DriverEntry Driver::entry_routine() {
    return [this](DriverObject& driver, std::string_view registry_path) { return entry(driver, registry_path); };
}

NTSTATUS Driver::entry(DriverObject& driver, std::string_view registry_path) {
    // 1. Boot time, allocator, registries, the status ring's wake-up.
    boot_time_ = kernel_.clock().interrupt_time();
    requests_ = std::make_unique<RequestRegistry>(40, allocator_.resource());
    wake_dpc_ = std::make_unique<Dpc>(kernel_.dpcs(), [this](Dpc&, void*, void*, void*) {
        if (wake_) wake_();
    });
    shut_down_ = false;

    // 2. The registry path, the driver object, the status ring.
    registry_path_ = std::string(registry_path);
    driver_object_ = &driver;
    ring_ = std::make_unique<StatusRing>();
    reporter_.set_ring(ring_.get());
    kernel_.event_log().register_message(kMessageCode, u"%1%2\r\n");

    // 3, 4. Parameters and the slave RAM descriptor.
    parameters_ = read_parameters(kernel_.registry(), registry_path);
    if (model_override_) parameters_.CPU_Model = *model_override_;
    slave_ram_.reset();
    if (parameters_.SlaveRamLength != 0)
        slave_ram_ = backends::MemoryResource{parameters_.SlaveRamBase, parameters_.SlaveRamLength};

    // 5. The CPU model row.
    const backends::CpuModelRow* row = backends::find_cpu_model(model_table_, parameters_.CPU_Model);
    if (row == nullptr) {
        TW_REPORT(reporter_, kReportToEventLog, "Registry CPU_Model unsupported");
        fail_load();
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    vendor_.row = row;
    vendor_.state.reset();

    // 6, 7. Dispatch table, devices and links.
    fill_dispatch_table(driver);
    NTSTATUS status = create_devices(driver);
    if (!NT_SUCCESS(status)) {
        fail_load();
        return status;
    }

    // 8. The back-end and its interrupt lines.
    status = start_vendor(driver);
    if (!NT_SUCCESS(status)) {
        delete_devices();
        fail_load();
        return status;
    }

    driver.register_reinitialization([this](DriverObject& d, void*, std::uint32_t count) { attach_filter(d, count); });
    return STATUS_SUCCESS;
}

// Drops per-load state but no devices, which the caller must already have removed. The reporter
// lets go of the ring before the ring is freed. Clearing the row makes a later shutdown() return
// at once.
void Driver::fail_load() {
    ready_ = false;
    reporter_.set_ready(false);
    reporter_.set_ring(nullptr);
    ring_.reset();
    requests_.reset();
    wake_dpc_.reset();
    allocator_.release();
    vendor_.state.reset();
    vendor_.row = nullptr;
    driver_object_ = nullptr;
}

void Driver::fill_dispatch_table(DriverObject& driver) {
    // The handler is looked up on each request rather than stored in the table, so a dispatcher
    // set after the load still takes effect.
    for (auto& routine : driver.major_function) {
        routine = [this](DeviceObject& device, Irp& irp) {
            return dispatcher_ ? dispatcher_(device, irp) : dispatch_default(device, irp);
        };
    }
    driver.start_io = [this](DeviceObject& device, Irp& irp) {
        if (start_io_)
            start_io_(device, irp);
        else
            irp.complete(STATUS_INVALID_DEVICE_REQUEST);
    };
    driver.unload = [this](DriverObject& d) { unload(d); };
}

NTSTATUS Driver::dispatch_default(DeviceObject& device, Irp& irp) {
    // Read before the request is passed on or completed, since the IRP must not be touched after
    // either.
    const MajorFunction major = irp.current_location().major_function;
    if (&device == filter_) {
        // Everything passes down to the file system volume below.
        DeviceObject* lower = device.extension<FilterExtension>().lower;
        // The filter needs no completion routine, so the lower device reuses this stack location
        // and completes the request itself.
        irp.skip_current_location();
        return kernel_.io().call_driver(*lower, irp);
    }
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (&device == main_) {
        switch (major) {
            case MajorFunction::Create:
            case MajorFunction::Close:
            case MajorFunction::Cleanup: status = STATUS_SUCCESS; break;
            case MajorFunction::Shutdown:
                shutdown();
                status = STATUS_SUCCESS;
                break;
            default: break;
        }
    } else if (&device == disk_) {
        switch (major) {
            case MajorFunction::Create:
            case MajorFunction::Close:
            case MajorFunction::Cleanup:
            case MajorFunction::FlushBuffers:
            case MajorFunction::Shutdown: status = STATUS_SUCCESS; break;
            default: break;
        }
    } else {
        TW_REPORT(reporter_, kReportToEventLog, "Tarnwick Filter Unknown Extension func %x",
                  static_cast<unsigned>(major));
    }
    irp.complete(status);
    return status;
}

NTSTATUS Driver::start_vendor(DriverObject& driver) {
    const backends::VendorOps& ops = vendor_ops();
    const std::u16string path = utf8_to_utf16(registry_path_);
    backends::VendorInitArgs args{path, &driver, slave_ram_};
    NTSTATUS status = ops.Vendor_Init(vendor_, args);
    if (!NT_SUCCESS(status)) {
        TW_REPORT(reporter_, kReportToEventLog, "Vendor_Init failed (%xh).", status);
        return status;
    }
    vendor_started_ = true;

    auto& desc = main_->extension<MainExtension>().interrupts;
    for (unsigned i = 0; i < backends::kMaxInterruptLines; ++i) {
        InterruptLineInfo line{};
        const backends::LineInfo result = ops.Vendor_Interrupt_Info(vendor_, i, line, desc.sync_irql);
        if (result == backends::LineInfo::no_more_lines) break;
        if (result != backends::LineInfo::described) {
            TW_REPORT(reporter_, kReportToEventLog, "No CPU Vendor interrupt info.");
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        desc.lines[i] = line;
        InterruptConfig config;
        config.vector = line.vector;
        config.irql = line.irql;
        config.synchronize_irql = std::max(desc.sync_irql, line.irql);
        config.mode = line.mode;
        config.shared = line.shareable != 0;
        config.affinity = line.affinity;
        // Every line shares the extension's lock at the common level.
        if (desc.lock->level() < config.synchronize_irql) desc.lock->set_level(config.synchronize_irql);
        std::unique_ptr<InterruptObject> object;
        status = hal_.connect_interrupt([this](InterruptObject&, void*) { return service_interrupt(); }, &desc, config,
                                        desc.lock, object);
        if (!NT_SUCCESS(status)) {
            TW_REPORT(reporter_, kReportToEventLog, "Couldn't connect the interrupt.");
            break;
        }
        interrupts_.push_back(std::move(object));
        // From the first line on, the synchronised call excludes the
        // interrupt routine through the interrupt's lock.
        if (interrupts_.size() == 1) sync_.attach(interrupts_.front().get());
    }
    if (!NT_SUCCESS(status)) {
        // Give back what the back-end claimed before failing the load.
        disconnect_interrupts();
        ops.Vendor_Shutdown(vendor_);
        vendor_started_ = false;
        return status;
    }

    vendor_.sync_irql = desc.sync_irql;
    ready_ = true;
    reporter_.set_ready(true);
    std::uint32_t vector = 0;
    default_vector_.reset();
    if (NT_SUCCESS(ops.Vendor_Control(vendor_, backends::VC_DEFAULT_VECTOR, 0, &vector))) default_vector_ = vector;
    return STATUS_SUCCESS;
}

namespace {
// Set while this thread runs the interrupt service routine.
thread_local bool t_in_service_routine = false;
}  // namespace

bool Driver::in_service_routine() { return t_in_service_routine; }

// Drains the back-end's pending sources until it reports 0. If it yields 3, then 5, then 0, two
// sources are handled and the third call ends the loop. Each goes to the dispatch first and to the
// sink only when the dispatch declines. A source neither takes does not stop the loop, but it does
// not make the interrupt the driver's either.
bool Driver::service_interrupt() {
    if (!ready_ || vendor_.row == nullptr) return false;
    const backends::VendorOps& ops = vendor_ops();
    // The synchronised call made from a handler runs at once on this thread.
    const bool outer = t_in_service_routine;
    t_in_service_routine = true;
    bool claimed = false;
    for (int n = 0; n < kMaxSourcesPerInterrupt; ++n) {
        const std::uint16_t source = ops.Vendor_Isr(vendor_);
        if (source == 0) break;
        if (source_dispatch_ && source_dispatch_(source)) {
            claimed = true;
            continue;
        }
        if (source_sink_) {
            std::uint8_t bus_error = 0;
            const std::uint32_t vector = ops.Vendor_Get_Vector(vendor_, source, &bus_error);
            source_sink_(source, vector, bus_error != 0);
            claimed = true;
        }
    }
    // Puts back the earlier value rather than false, so a nested run does not clear the flag while
    // the outer one is still going.
    t_in_service_routine = outer;
    return claimed;
}

std::size_t Driver::read_status_strings(std::span<std::uint8_t> out) {
    // The ring is tested inside the synchronised call, and without one the read returns 0 bytes.
    return sync_([&]() -> std::size_t { return ring_ ? ring_->read(out) : 0; });
}

bool Driver::write_status_string(std::int16_t kind, std::span<const std::uint8_t> text, std::uint32_t tag) {
    if (!ready_) return false;
    const bool written = sync_([&] { return ring_ != nullptr && ring_->write(kind, text, tag); });
    if (written && wake_dpc_) {
        IrqlGuard at_dispatch(DISPATCH_LEVEL);
        wake_dpc_->queue();
    }
    return written;
}

void Driver::disconnect_interrupts() {
    // The synchronised call points at the first interrupt object, so it must let go before that
    // object is destroyed. Calling this again with no lines left does nothing.
    if (sync_.attached()) sync_.attach(nullptr);
    // Newest first; each disconnect waits for a running service routine.
    while (!interrupts_.empty()) interrupts_.pop_back();
}

void Driver::shutdown() {
    if (vendor_.row == nullptr || shut_down_.exchange(true)) return;
    // The lines go first: an interrupt that came while the back-end takes
    // its state down would run its routine on state half gone.
    disconnect_interrupts();
    if (vendor_started_) {
        vendor_ops().Vendor_Shutdown(vendor_);
        vendor_started_ = false;
    }
    for (const auto& step : shutdown_steps_) step();
}

void Driver::unload(DriverObject&) {
    // Unload may come without a shutdown first: the back-end still gives its
    // resources back and no line stays connected to a routine that goes.
    shutdown();
    ready_ = false;
    reporter_.set_ready(false);
    // Comes before the ring and registry are dropped, so that V drive removal hooks still find
    // them.
    delete_devices();
    reporter_.set_ring(nullptr);
    ring_.reset();
    requests_.reset();
    wake_dpc_.reset();
    allocator_.release();
    vendor_.state.reset();
    driver_object_ = nullptr;
}

}  // namespace tarnwick::driver

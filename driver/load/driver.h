#pragma once
// The driver from load to unload: reading Parameters, choosing the CPU model
// row, creating the devices and links, initialising the back-end and
// connecting its interrupt lines, attaching the filter above the V drive's
// file system, shutdown and unload.  It also owns what every other part of
// the core shares: the error reporter, the status ring, the synchronised
// call, the object registries and the current model row.
//
// One Driver serves one driver object.  The host (the daemon, or a test)
// makes it with a kernel and a HAL, and loads it through the I/O manager:
//
//   Driver driver(kernel, hal);
//   DriverObject* object;
//   kernel.io().load_driver("Tarnwick", kServiceKey, driver.entry_routine(), object);
//   ...
//   driver.shutdown();  kernel.io().unload_driver(*object);

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_models.h"
#include "driver/backends/vendor_ops.h"
#include "driver/config/parameters.h"
#include "driver/grammar/request.h"
#include "driver/load/driver_allocator.h"
#include "driver/load/object_registry.h"
#include "driver/logging/error_reporter.h"
#include "driver/logging/log_file.h"
#include "driver/logging/status_ring.h"
#include "platform/device.h"
#include "platform/dpc.h"
#include "platform/hal/dma.h"
#include "platform/hal/hal.h"
#include "platform/interrupt.h"
#include "platform/kernel.h"

namespace tarnwick::driver {

// Names of the devices and links.
inline constexpr std::string_view kDriverName = "Tarnwick";
inline constexpr std::string_view kServiceKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Tarnwick";
inline constexpr std::string_view kMainDeviceName = "\\Device\\TARNWICK";
inline constexpr std::string_view kMainDeviceLink = "\\DosDevices\\TARNWICK";
inline constexpr std::string_view kDiskDeviceName = "\\Device\\TRNWPdsk";
inline constexpr std::string_view kFilterDeviceName = "\\TRNWFilter";
inline constexpr std::uint32_t kMainDeviceType = 0x8000;
inline constexpr std::uint32_t kMaxAttachTries = 30;
inline constexpr std::uint32_t kDmaMaximumLength = 0x8000000;
inline constexpr std::size_t kSlaveRangeEntries = 128;

// The interrupt description in the main device's extension: one lock shared
// by every line, up to six lines, one synchronisation IRQL for all.
struct InterruptDescription {
    std::shared_ptr<platform::InterruptLock> lock =
        std::make_shared<platform::InterruptLock>(platform::FIRST_DEVICE_LEVEL);
    std::array<backends::InterruptLineInfo, backends::kMaxInterruptLines> lines{};
    std::uint8_t sync_irql = 0;
};

// What the physical memory mapping code opens (kept in the extension).
struct PhysicalMemoryAttributes {
    std::uint32_t length = 24;
    std::string object_name = "\\Device\\PhysicalMemory";
    std::uint32_t attributes = 0x40;  // case-insensitive
};

struct MainExtension {
    InterruptDescription interrupts;
    PhysicalMemoryAttributes physical_memory;
};

// The filter device's extension: the file system volume device below it.
struct FilterExtension {
    platform::DeviceObject* lower = nullptr;
};

// One entry of the slave RAM free-range table.
struct SlaveRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool in_use = false;
};

class Driver {
public:
    // How the V drive is made and removed (its own module); the default makes
    // the bare disk device and its drive-letter link.
    struct VdriveHooks {
        std::function<platform::NTSTATUS(Driver&, platform::DriverObject&)> create;
        std::function<void(Driver&)> remove;
    };

    Driver(platform::Kernel& kernel, hal::Hal& hal);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // ---- load, shutdown, unload
    // The routine to hand to IoManager::load_driver.
    platform::DriverEntry entry_routine();
    platform::NTSTATUS entry(platform::DriverObject& driver, std::string_view registry_path);
    // System shutdown: Vendor_Shutdown, interrupts disconnected, the
    // synchronised call back on the spin lock.  Runs once.
    void shutdown();
    // The unload routine (also installed in the driver object).
    void unload(platform::DriverObject& driver);

    // ---- request handling plugs in here
    // The routine every request type goes to; until one is set the driver
    // answers the requests load and shutdown need (see dispatch_default).
    void set_dispatcher(platform::DispatchRoutine dispatcher) { dispatcher_ = std::move(dispatcher); }
    void set_start_io(platform::StartIoRoutine start_io) { start_io_ = std::move(start_io); }
    platform::NTSTATUS dispatch_default(platform::DeviceObject& device, platform::Irp& irp);
    // Where the interrupt routine hands each source Vendor_Isr reports: the
    // handler registry walks the source's handlers (fetching its vector when
    // it has one) and answers whether any handler was found.  Runs at the
    // device IRQL holding the interrupt lock; it must not wait or allocate.
    using SourceDispatch = std::function<bool(unsigned source)>;
    // Changed inside the synchronised call, so never under a running routine.
    void set_source_dispatch(SourceDispatch dispatch) {
        sync_([&] { source_dispatch_.swap(dispatch); });
    }
    // A watcher of every source for diagnostics and tests: it gets each
    // source with its vector and bus-error flag, and makes the interrupt
    // count as the driver's.  Used only for sources the dispatch above did
    // not claim.
    using SourceSink = std::function<void(unsigned source, std::uint32_t vector, bool bus_error)>;
    void set_source_sink(SourceSink sink) { source_sink_ = std::move(sink); }
    // The status ring's wake-up (hands command 6 to the service).
    void set_wake_handler(std::function<void()> wake) { wake_ = std::move(wake); }
    void set_vdrive_hooks(VdriveHooks hooks) { vdrive_ = std::move(hooks); }
    // The rows CPU_Model is looked up in (default: the CPU model table).
    void set_model_table(std::span<const backends::CpuModelRow> rows) { model_table_ = rows; }
    // Work the shutdown does after the back-end and the interrupt lines (the
    // service request queue completes its entries here).
    void add_shutdown_step(std::function<void()> step) { shutdown_steps_.push_back(std::move(step)); }
    // The operations log file served as \TRNWLOG.TXT (a setting; default
    // TarnwickLog.txt in the working directory).
    void set_log_file(std::filesystem::path path) { log_file_ = LogFile(std::move(path)); }
    const LogFile& log_file() const { return log_file_; }
    // A CPU model that replaces the registry's CPU_Model for this load only.
    void set_model_override(std::optional<std::string> model) { model_override_ = std::move(model); }

    // ---- shared state
    ErrorReporter& reporter() { return reporter_; }
    StatusRing* status_ring() { return ring_.get(); }
    const Parameters& parameters() const { return parameters_; }
    const backends::CpuModelRow* current_model() const { return vendor_.row; }
    const backends::VendorOps& vendor_ops() const { return *vendor_.row->ops; }
    backends::VendorContext& vendor_context() { return vendor_; }
    bool ready() const { return ready_.load(); }
    bool interrupts_connected() const { return !interrupts_.empty(); }
    std::size_t interrupt_lines() const { return interrupts_.size(); }
    std::optional<std::uint32_t> default_vector() const { return default_vector_; }
    const std::optional<backends::MemoryResource>& slave_ram() const { return slave_ram_; }
    std::vector<SlaveRange>& slave_ranges() { return slave_ranges_; }
    hal::DmaAdapter* dma_adapter() { return adapter_.get(); }
    std::int64_t boot_time() const { return boot_time_; }
    const std::string& registry_path() const { return registry_path_; }
    platform::Kernel& kernel() { return kernel_; }
    hal::Hal& hal() { return hal_; }
    // The hardware claims reported under the driver's resource owner name.
    backends::ResourceClaims& resource_claims() { return claims_; }

    platform::DriverObject* driver_object() { return driver_object_; }
    platform::DeviceObject* main_device() { return main_; }
    platform::DeviceObject* disk_device() { return disk_; }
    platform::DeviceObject* filter_device() { return filter_; }
    // Number of reinitialisation calls the filter attachment has had.
    std::uint32_t attach_calls() const { return attach_calls_; }
    bool attach_given_up() const { return attach_given_up_; }

    // Status strings: the device control's read (copies unread bytes,
    // returns how many) and the writes of other kinds (Kernel C's command
    // lines and program messages), both inside the synchronised call.  A
    // write before the driver is ready, or without a ring, is dropped.
    std::size_t read_status_strings(std::span<std::uint8_t> out);
    // `tag`: the uid plus one of the local program a command string (kind 0)
    // comes from; 0 for everything else (a command without it is never run).
    bool write_status_string(std::int16_t kind, std::span<const std::uint8_t> text, std::uint32_t tag = 0);

    // The synchronised call: runs fn under the driver-wide lock (shared with
    // the interrupt routine) and returns its result.  Nested calls, and calls
    // from inside the interrupt routine, run at once.
    template <class F>
    decltype(auto) synchronised(F&& fn) {
        return sync_(std::forward<F>(fn));
    }
    platform::SynchronizedCall& synchronised_call() { return sync_; }

    // The request registry: one record per open file object.
    using RequestRegistry = ObjectRegistry<const void*, grammar::Request>;
    RequestRegistry& requests() { return *requests_; }
    DriverAllocator& allocator() { return allocator_; }

    // The interrupt service routine the lines are connected to.  Asks the
    // back-end for pending sources (at most 64 per interrupt) and hands each
    // to the source dispatch; the interrupt is the driver's only when a
    // handler of some source was found.
    bool service_interrupt();
    // True on the thread running the interrupt service routine (the
    // synchronised call runs at once there).
    static bool in_service_routine();

private:
    platform::NTSTATUS create_devices(platform::DriverObject& driver);
    void delete_devices();
    platform::NTSTATUS create_default_vdrive(platform::DriverObject& driver);
    void remove_default_vdrive();
    platform::NTSTATUS start_vendor(platform::DriverObject& driver);
    void disconnect_interrupts();
    void attach_filter(platform::DriverObject& driver, std::uint32_t count);
    void fill_dispatch_table(platform::DriverObject& driver);
    void fail_load();

    platform::Kernel& kernel_;
    hal::Hal& hal_;
    ErrorReporter reporter_;
    std::unique_ptr<StatusRing> ring_;
    DriverAllocator allocator_;
    std::unique_ptr<RequestRegistry> requests_;
    platform::SynchronizedCall sync_;
    std::unique_ptr<platform::Dpc> wake_dpc_;
    backends::ResourceClaims claims_;

    Parameters parameters_;
    backends::VendorContext vendor_;
    std::optional<backends::MemoryResource> slave_ram_;
    std::vector<SlaveRange> slave_ranges_;
    std::unique_ptr<hal::DmaAdapter> adapter_;
    std::vector<std::unique_ptr<platform::InterruptObject>> interrupts_;
    std::optional<std::uint32_t> default_vector_;
    std::atomic<bool> ready_{false};
    bool vendor_started_ = false;
    std::atomic<bool> shut_down_{false};
    std::int64_t boot_time_ = 0;
    std::string registry_path_;

    platform::DriverObject* driver_object_ = nullptr;
    platform::DeviceObject* main_ = nullptr;
    platform::DeviceObject* disk_ = nullptr;
    platform::DeviceObject* filter_ = nullptr;
    bool main_link_ = false;
    std::string drive_link_;
    bool shutdown_registered_ = false;
    std::uint32_t attach_calls_ = 0;
    bool attach_given_up_ = false;

    platform::DispatchRoutine dispatcher_;
    platform::StartIoRoutine start_io_;
    SourceDispatch source_dispatch_;
    SourceSink source_sink_;
    std::function<void()> wake_;
    VdriveHooks vdrive_;
    std::optional<std::string> model_override_;
    std::vector<std::function<void()>> shutdown_steps_;
    LogFile log_file_{"TarnwickLog.txt"};
    std::span<const backends::CpuModelRow> model_table_ = backends::cpu_model_table();
};

}  // namespace tarnwick::driver

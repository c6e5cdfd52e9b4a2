#pragma once
// The TSI148 back-end's state: one instance per driver, made by Vendor_Init.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "driver/backends/common/field_engine.h"
#include "driver/backends/tsi148/field_table.h"
#include "driver/backends/vendor_ops.h"
#include "driver/grammar/request.h"
#include "platform/dpc.h"
#include "platform/hal/io_access.h"
#include "platform/hal/resource_list.h"
#include "platform/timer.h"

namespace tarnwick::backends::tsi148 {

// The access map: where the outbound windows sit in PCI memory.
inline constexpr std::uint64_t kLowestMapStart = 0x10000000;
inline constexpr std::uint64_t kHighestMapEnd = 0xFEFFFFFF;
inline constexpr std::uint64_t kLowMapEnd = 0x7FFFFFFF;
inline constexpr std::uint64_t kLargestMap = 0x80000000;  // 2 GB
inline constexpr std::uint64_t kLeastMapBytes = 0x7200000;
inline constexpr std::uint64_t kWindowGrain = 0x10000;       // outbound windows in 64 KB steps
inline constexpr std::uint64_t kFileWindowBytes = 0x200000;  // window 0, the file-I/O window (2 MB)
inline constexpr std::uint32_t kRegisterBlockBytes = 0x1000;

inline constexpr unsigned kOutboundWindows = 8;  // 0 for file I/O, 1..7 for mapped requests
inline constexpr unsigned kSlaveChannels = 12;   // inbound windows 0..7, then the chip's own images
inline constexpr unsigned kInboundWindows = 8;
inline constexpr unsigned kGcsrChannel = 8;
inline constexpr unsigned kCrCsrChannel = 9;
inline constexpr unsigned kLocationMonitorChannel = 10;
inline constexpr unsigned kCrgChannel = 11;

// An outbound window as the back-end placed it.
struct OutboundWindow {
    std::uint64_t pci_base = 0;  // in the access map
    std::uint64_t size = 0;
    std::uint64_t vme_base = 0;  // where it sits on VME while it has users
    grammar::VmeSpace space = grammar::VmeSpace::a32;
    std::uint32_t user_am = 0;
    std::vector<const grammar::Request*> users;
};

// One slave channel: the VME range [vme_low, vme_high] it decodes, the
// local address of vme_low, the option words of the offer that programmed
// it and the ranges of the offers sharing it.
struct SlaveChannel {
    bool active = false;
    grammar::VmeSpace space = grammar::VmeSpace::a32;
    std::uint32_t user_am = 0;
    std::uint32_t flags = 0;
    std::uint64_t vme_low = 0, vme_high = 0;
    std::uint64_t local = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> users;
};

// What the back-end keeps for one open master request.
struct OpenMaster {
    int window = -1;
    std::uint64_t physical = 0;  // PCI address of the request's start (of its bank, mapped)
    bool mapped = false;
    bool counted = false;  // among the mapped requests
    bool rmw = false;      // its first longword is the read-modify-write address
    std::unique_ptr<hal::IoSpace> kernel_view;
};

struct Tsi148State final : BackendState {
    std::uint32_t pci_bus = 0;
    std::uint32_t pci_device = 0;
    std::uint8_t revision = 0;
    std::uint64_t register_base = 0;
    std::uint64_t map_start = 0, map_end = 0;  // the access map, inclusive
    std::uint64_t window_size = 0;             // windows 1..7
    hal::PartialDescriptor interrupt;
    bool have_interrupt = false;
    SystemInformation information;
    bool owned = false;
    bool interrupts_connected = true;  // false once shutdown has begun
    bool report_parity = true;
    unsigned parity_reports = 0;
    std::uint32_t held_reported = 0;  // status bits without a clear, reported while on

    // Registers.
    FieldEngine engine;
    std::uint32_t instance = 0;
    std::shared_ptr<RegisterHardware> hardware;
    std::unique_ptr<hal::IoSpace> registers;      // the 4 KB block
    std::unique_ptr<hal::IoSpace> master_window;  // the first 2 MB of the access map (window 0)

    // Master side.
    std::array<OutboundWindow, kOutboundWindows> windows{};
    std::map<const grammar::Request*, OpenMaster> masters;
    unsigned mapped_requests = 0;
    grammar::BusRelease mapped_release = grammar::BusRelease::time_or_done;
    std::uint8_t mapped_level = 0;
    bool mapped_fair = false;
    std::mutex lock;  // serialises the bookkeeping of opens, closes and the error poll

    // Slave side.
    std::array<SlaveChannel, kSlaveChannels> slaves{};
    std::atomic<unsigned> active_slaves{0};

    std::atomic<std::int32_t> bus_lock_count{0};
    // How long a poll of the chip (bus ownership) may take before it fails.
    std::chrono::milliseconds poll_limit{2000};
    std::atomic<std::uint32_t> bus_errors{0};
    unsigned opens_seen = 0;

    // Event sources 1..26: watchers, the rearm mode of the last enable, what
    // the interrupt routine captured.
    std::array<unsigned, 27> watchers{};
    std::array<std::uint8_t, 27> rearm_mode{};
    std::array<std::uint32_t, 27> captured_vector{};
    std::array<bool, 27> iack_error{};
    std::uint32_t reported_bus_errors = 0;  // the count source 10 last reported
    // ACFAIL and SYSFAIL re-enables: not before this clock time (none: at once).
    std::optional<std::int64_t> next_reenable;
    std::mutex source_lock;  // the event source table (held briefly)

    // Generated interrupts per level 1..7 (from load to unload).
    std::array<std::atomic<std::uint32_t>, 8> sent{};
    std::array<std::atomic<std::uint32_t>, 8> sent_errors{};
    std::atomic<unsigned> last_generated{0};

    // The 0.5 s hold-off timer and the 1 s error poll (stopped before the
    // rest goes).
    std::unique_ptr<platform::Dpc> holdoff_dpc;
    std::unique_ptr<platform::Timer> holdoff_timer;
    std::unique_ptr<platform::Dpc> poll_dpc;
    std::unique_ptr<platform::Timer> poll_timer;

    ~Tsi148State() override {
        if (poll_timer) poll_timer->cancel();
        if (poll_dpc) poll_dpc->remove();
        if (holdoff_timer) holdoff_timer->cancel();
        if (holdoff_dpc) holdoff_dpc->remove();
    }

    // Register access by field number.
    std::uint32_t read(Field f) { return engine.read_field(instance, f); }
    void write(Field f, std::uint32_t v) { engine.write_field(instance, f, v); }
    void image(Field f, std::uint32_t v) { engine.write_image(instance, f, v); }
    // Reads the whole register holding `f` once and returns its word.
    std::uint32_t read_word(Field f) {
        engine.read_field(instance, f);
        return engine.image_of(instance, f).last_read;
    }
    // The field's value inside a register word read before.
    static std::uint32_t field_of(Field f, std::uint32_t word) {
        const FieldDef* d = tsi148_field_table().field(f);
        return (word >> d->shift) & field_mask(d->width);
    }
};

inline Tsi148State* state_of(VendorContext& ctx) { return dynamic_cast<Tsi148State*>(ctx.state.get()); }

}  // namespace tarnwick::backends::tsi148

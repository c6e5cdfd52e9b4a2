#pragma once
// The Bit3 back-end's state: one instance per driver, made by Vendor_Init.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "driver/backends/bit3/field_table.h"
#include "driver/backends/bit3/map_registers.h"
#include "driver/backends/bit3/settings.h"
#include "driver/backends/common/field_engine.h"
#include "driver/backends/vendor_ops.h"
#include "driver/grammar/request.h"
#include "platform/dpc.h"
#include "platform/hal/io_access.h"
#include "platform/hal/resource_list.h"
#include "platform/timer.h"

namespace tarnwick::backends::bit3 {

inline constexpr std::uint16_t kVendor = 0x108A;
inline constexpr std::uint16_t kDevice = 0x0001;
inline constexpr std::uint32_t kIoBytes = 32;
inline constexpr std::uint32_t kMapBytes = 0x10000;
inline constexpr std::uint32_t kWindowBytes = 0x2000000;
inline constexpr std::uint32_t kPageBytes = 0x1000;
// The status timer's period, and how long a remote reset takes.
inline constexpr std::int64_t kStatusPeriod = 15'000'000;  // 1.5 s in 100 ns units
inline constexpr std::int32_t kStatusPeriodMs = 1500;

// What the back-end keeps for one open mapped request.
struct OpenMaster {
    unsigned first = 0;  // its first map register
    unsigned count = 0;  // and how many it holds
    std::unique_ptr<hal::IoSpace> kernel_view;
};

// The link to the VME side as the status checks found it.
struct LinkState {
    bool down = false;
    bool reset_pending = false;               // reset the remote card when it is reachable
    std::optional<std::int64_t> reset_start;  // clock time of the reset in progress
    bool checked = false;                     // the status timer has run once
};

struct Bit3State final : BackendState {
    SystemInformation information;
    Settings settings;
    std::uint32_t pci_bus = 0;
    std::uint32_t pci_device = 0;
    std::uint32_t io_port = 0;         // BAR0, translated
    std::uint64_t map_base = 0;        // BAR2
    std::uint64_t window_base = 0;     // BAR3
    hal::PartialDescriptor interrupt;  // the card's PCI interrupt
    bool claimed = false;

    // Registers: the field engine over the configuration header and BAR0,
    // the map registers and the file I/O page (the window's last page).
    FieldEngine engine;
    std::uint32_t instance = 0;
    std::unique_ptr<hal::IoSpace> map_view;
    std::unique_ptr<hal::IoSpace> file_page;
    MapShadow shadow;
    std::map<const grammar::Request*, OpenMaster> masters;
    std::mutex lock;  // the shadow, the open requests and the file I/O page

    LinkState link;
    std::mutex link_lock;

    // Event sources: watchers of 1..26, the rearm mode of the last enable,
    // the vector captured for levels 1..7.
    std::array<unsigned, 27> watchers{};
    std::array<std::uint8_t, 27> rearm_mode{};
    std::array<std::uint32_t, 8> vectors{};
    std::mutex sources_lock;
    // LOC_STATUS error bits the interrupt routine cleared since a transfer
    // last looked (a transfer finds its errors there once they are gone
    // from the register).
    std::atomic<std::uint8_t> cleared_errors{0};
    std::mutex status_lock;  // reading the status with clearing it or with cleared_errors
    // A bus error the interrupt routine found for source 10's watchers and
    // has still to report.
    std::atomic<bool> bus_error_due{false};
    // The interrupt routine's rundown: the driver's lines stay connected
    // through Vendor_Shutdown, which clears `live` and waits for a routine
    // already inside to leave before the registers go.
    std::atomic<bool> live{false};
    std::atomic<unsigned> in_interrupt{0};

    // Counters and settings the control codes keep.
    std::atomic<std::uint32_t> bus_errors{0};
    std::atomic<std::uint32_t> active_slave_registers{0};  // slave map registers with users
    std::atomic<std::int32_t> bus_lock_count{0};
    // How long a bus lock may wait for the bus before it counts as failed.
    std::chrono::milliseconds lock_limit{2000};
    std::atomic<std::uint32_t> berr_timeout{0};  // as BERRTIMEOUT or code 26 set it (0: none)
    std::atomic<unsigned> adoh_warnings{0};

    // The 1.5 s status timer (last: stopped before the rest goes).
    std::unique_ptr<platform::Dpc> status_dpc;
    std::unique_ptr<platform::Timer> status_timer;

    ~Bit3State() override {
        if (status_timer) status_timer->cancel();
        if (status_dpc) status_dpc->remove();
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
    // One map register (both the shadow's word and the card's).
    void write_map(unsigned index, std::uint32_t word);
};

inline Bit3State* state_of(VendorContext& ctx) { return dynamic_cast<Bit3State*>(ctx.state.get()); }

}  // namespace tarnwick::backends::bit3

#pragma once
// The XVME-674 back-end's state: one instance per driver, made by Vendor_Init.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "driver/backends/vendor_ops.h"
#include "driver/grammar/request.h"
#include "platform/dpc.h"
#include "platform/hal/io_access.h"
#include "platform/timer.h"

namespace tarnwick::backends::xvme674 {

// Which window an open master request reaches VME through.
enum class MasterWindow { A16, A24, A32Direct, Paged };

struct OpenMaster {
    MasterWindow window = MasterWindow::A16;
    bool mapped = false;
    // The request's own kernel view (none for file transfers through the A16
    // window or the paged window) and the VME address of its first byte.
    std::unique_ptr<hal::IoSpace> view;
    std::uint64_t view_vme = 0;
};

// Event sources that follow a level on the bus or the panel: held off after
// an occurrence until the line drops or the watcher rearms them.
inline constexpr unsigned kSourceAcfail = 8;
inline constexpr unsigned kSourcePanel = 9;
inline constexpr unsigned kSourceBusError = 10;
inline constexpr unsigned kSourceSysfail = 11;

struct Xvme674State final : BackendState {
    bool owned = false;       // brought up: the ports and windows are ours
    std::uint32_t ports = 0;  // the translated address of port 30h
    SystemInformation information;
    std::unique_ptr<hal::IoSpace> iack, a16, paged;
    // The bus error timeout the registry asked for (bits 6..5 of 3Fh), kept
    // through every reset of the ports.
    std::uint8_t timeout_bits = 0x40;

    // Master and slave bookkeeping, and one transfer at a time: opens and
    // closes wait while a transfer runs.
    std::mutex lock;
    std::map<const grammar::Request*, OpenMaster> masters;
    unsigned paged_users = 0;  // mapped requests in the paged window
    std::uint64_t page_base = 0;
    std::uint8_t page_low = 0, page_high = 0;  // the page ports as the mapped requests set them
    unsigned slave_users = 0;
    grammar::SlavePart slave_part;  // of the window's first user
    std::uint64_t slave_base = 0, slave_size = 0;
    unsigned adoh_notes = 0;

    // Read-modify-write of the ports several routines share (30h, 36h, 3Bh,
    // 3Dh, 3Eh, 3Fh); held briefly, never across a wait.
    std::mutex ports_lock;
    bool fail_lamp_wanted = false;  // lit by VC_FAIL_LAMP_SET, which a SYSFAIL pulse leaves lit

    // Event sources 1..26.
    std::mutex events_lock;
    std::array<unsigned, 27> watchers{};
    std::array<std::uint8_t, 27> rearm_mode{};
    std::array<bool, 27> held{};     // disabled after an occurrence
    std::array<bool, 27> rearmed{};  // the watcher rearmed a held level source
    bool holdoff_active = false;
    std::int64_t holdoff_end = 0;  // interrupt time (100 ns units)

    std::atomic<std::uint32_t> bus_errors{0};
    std::atomic<std::int32_t> bus_lock_count{0};
    // How long a bus lock waits for the grant before it gives up.
    std::chrono::milliseconds poll_limit{2000};
    std::array<std::atomic<std::uint32_t>, 8> sent{};
    std::array<std::atomic<std::uint32_t>, 8> sent_errors{};
    std::atomic<unsigned> last_generated{0};

    // The holdoff: a DPC the interrupt routine queues, which arms the timer,
    // whose DPC runs the holdoff check; the end of a SYSFAIL pulse at
    // DISPATCH_LEVEL (last: stopped before the rest goes).
    std::unique_ptr<platform::Dpc> holdoff_start_dpc;
    std::unique_ptr<platform::Dpc> holdoff_dpc;
    std::unique_ptr<platform::Timer> holdoff_timer;
    std::unique_ptr<platform::Dpc> pulse_dpc;
    std::unique_ptr<platform::Timer> pulse_timer;

    ~Xvme674State() override {
        if (pulse_timer) pulse_timer->cancel();
        if (pulse_dpc) pulse_dpc->remove();
        if (holdoff_timer) holdoff_timer->cancel();
        if (holdoff_dpc) holdoff_dpc->remove();
        if (holdoff_start_dpc) holdoff_start_dpc->remove();
    }
};

inline Xvme674State* state_of(VendorContext& ctx) { return dynamic_cast<Xvme674State*>(ctx.state.get()); }

}  // namespace tarnwick::backends::xvme674

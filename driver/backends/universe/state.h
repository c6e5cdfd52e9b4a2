#pragma once
// The bridge back-end's state: one instance per driver, made by Vendor_Init.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "driver/backends/common/copy_engine.h"
#include "driver/backends/common/field_engine.h"
#include "driver/backends/universe/boards.h"
#include "driver/backends/universe/universe_fields.h"
#include "driver/backends/vendor_ops.h"
#include "driver/grammar/request.h"
#include "platform/dpc.h"
#include "platform/hal/dma.h"
#include "platform/hal/io_access.h"
#include "platform/hal/resource_list.h"
#include "platform/timer.h"

namespace tarnwick::backends::universe {

// Layout of the access map (offsets from its base C).
inline constexpr std::uint64_t kSlsiSize = 0x4000000;        // 64 MB, four 16 MB regions
inline constexpr std::uint64_t kGeneralSize = 0x30000000;    // 768 MB per general image
inline constexpr std::uint64_t kAccessMapSize = 0xC4000000;  // SLSI + 4 general images
inline constexpr std::uint64_t kSlsiAlignment = 0x4000000;   // SLSI base granularity
inline constexpr std::uint64_t kLowestMapBase = 0x10000000;
inline constexpr std::uint64_t kFixedMapBase = 0x4000000;  // the small fixed layout
inline constexpr std::uint64_t kFixedImageSize = 0x1000000;
inline constexpr std::uint64_t kMasterWindowBytes = 0x200000;  // kernel view of segment 0
inline constexpr std::uint32_t kRegisterBlockBytes = 0x1000;
inline constexpr unsigned kSegmentCount = 12;
inline constexpr unsigned kFixedSegmentCount = 4;

struct Segment {
    // What was last written to the image's VAS and translation offset
    // (none after a reset), so positioning writes only what changes.
    std::optional<std::uint32_t> written_vas, written_to;
    std::uint64_t vme_base = 0;
    std::uint64_t size = 0;
    std::uint64_t pci_base = 0;
    grammar::VmeSpace space = grammar::VmeSpace::a32;
    std::uint32_t user_am = 0;
    std::vector<const grammar::Request*> users;  // mapped requests in it
};

// Per SLSI region: settings fixed by the first user.
struct SlsiRegion {
    unsigned users = 0;
    std::uint32_t width = 0;  // 1 for 32 bit, 0 for 16 bit
    bool super = false;
    bool program = false;
};

// One of the chip's slave windows (VSI0..7, the register access image,
// the location monitor) as the back-end programmed it.
struct SlaveWindow {
    bool active = false;
    grammar::VmeSpace space = grammar::VmeSpace::a32;
    std::uint32_t user_am = 0;
    std::uint32_t flags = 0;   // the offering slave part's option words
    std::uint64_t base = 0;    // VME base
    std::uint64_t bound = 0;   // VME base + length
    std::uint32_t offset = 0;  // translation offset: local - VME, modulo 4 GB
    // The VME ranges [low, high] of the offers sharing the window; the
    // window spans exactly their hull.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> users;
};
inline constexpr unsigned kRegisterImage = 8;
inline constexpr unsigned kLocationMonitor = 9;

struct SwapChannel {
    unsigned users = 0;
    bool swap = false;
    unsigned mode = 0;  // width code of the first user
};

// What the back-end keeps for one open master request.
struct OpenMaster {
    int segment = 0;
    std::uint64_t physical = 0;  // PCI address of the request's start
    std::uint64_t local = 0;     // offset of the start inside the kernel view (segment 0)
    bool mapped = false;
    bool swap_held = false;
    bool user_am_held = false;
    bool slsi_held = false;  // counted in its special-image region
    bool counted = false;    // counted among the mapped requests
    // Mapped requests: the kernel view of the window (bank size bytes at
    // `physical`), which the request record's window points at.
    std::unique_ptr<hal::IoSpace> kernel_view;
};

struct UniverseState final : BackendState {
    int board = 0;
    const BoardInfo* info = nullptr;
    bool fixed_layout = false;
    std::uint8_t revision = 0;
    unsigned slave_window_count = 0;
    std::uint32_t pci_bus = 0;
    std::uint32_t pci_device = 0;
    std::uint64_t map_base = 0;       // C
    std::uint64_t register_base = 0;  // PCI address of the 4 KB block (or I/O port on board 7)
    bool owned = false;
    bool io_registers = false;     // registers reached through the I/O BAR
    bool io_bar_assigned = false;  // some BAR of the chip holds an assigned I/O range
    bool v5_bios = false;
    bool report_parity = true;
    unsigned parity_reports = 0;
    std::optional<bool> pci64;
    SystemInformation information;
    hal::PartialDescriptor interrupt;
    std::vector<hal::PartialDescriptor> other_resources;
    bool have_interrupt = false;

    // Registers.
    FieldEngine engine;
    std::uint32_t instance = 0;
    std::unique_ptr<hal::IoSpace> registers;
    std::unique_ptr<hal::IoSpace> master_window;                             // 2 MB of segment 0
    std::unique_ptr<hal::IoSpace> vmic_swap;                                 // boards 21, 22
    std::unique_ptr<hal::IoSpace> vmic_system_base, vmic_mailbox, vmic_aux;  // board 3
    std::uint64_t vmic_swap_address = 0;
    std::uint32_t vmic_aux_address = 0, vmic_system_address = 0, vmic_mailbox_address = 0;

    // DMA bounce buffer (physically contiguous).
    std::unique_ptr<hal::DmaAdapter> dma_adapter;
    std::unique_ptr<hal::CommonBuffer> dma_buffer;

    // Master side.
    std::array<Segment, kSegmentCount> segments{};
    std::array<SlsiRegion, 4> slsi{};
    unsigned slsi_users = 0;
    bool slsi_posted = false;
    unsigned mapped_requests = 0;
    grammar::BusRelease mapped_release = grammar::BusRelease::time_or_done;
    std::uint8_t mapped_level = 0;
    bool mapped_fair = false;
    unsigned user2_users = 0;
    std::uint32_t user2_code = 0;
    std::map<const grammar::Request*, OpenMaster> masters;
    // The last file-transfer setting of segment 0's control register.
    std::optional<std::uint32_t> lsi0_setting;
    // Special cycles of segment 0.
    unsigned scyc_kind = 0;

    // Slave side.
    std::array<SlaveWindow, 10> slaves{};
    std::atomic<unsigned> active_slaves{0};

    std::array<SwapChannel, 2> swap{};
    std::atomic<std::int32_t> bus_lock_count{0};
    // How long a poll of the chip (bus ownership, DMA completion) may take
    // before it counts as failed.
    std::chrono::milliseconds poll_limit{2000};
    std::atomic<std::uint32_t> bus_errors{0};
    unsigned coupled_notes = 0;
    unsigned opens_seen = 0;
    std::mutex lock;  // serialises master-side bookkeeping of opens and closes

    // Event sources: how many watch each (1..26), and the bus-line sources
    // held off after they fired (bit n for source n).
    std::array<unsigned, 27> watchers{};
    std::array<std::uint8_t, 27> rearm_mode{};        // kept from the last enable
    std::array<std::uint32_t, 27> captured_vector{};  // what the interrupt routine fetched
    std::array<bool, 27> iack_error{};                // bus error during that acknowledge
    std::uint32_t reported_bus_errors = 0;            // the count source 10 last reported
    bool panel_pressed = false;                       // the switch as the routine last saw it
    std::uint32_t held_off = 0;
    std::optional<std::int64_t> last_reenable;  // clock time of the last re-enable
    std::mutex holdoff_lock;                    // the three above (held briefly)

    // Generated interrupts per level 1..7 (from load to unload).
    std::array<std::atomic<std::uint32_t>, 8> sent{};
    std::array<std::atomic<std::uint32_t>, 8> sent_errors{};
    std::atomic<unsigned> last_generated{0};

    // The register access the field engine uses, kept for the reserved bits
    // no field names.
    std::shared_ptr<RegisterHardware> hardware;

    // The SYSFAIL/ACFAIL hold-off timer and the once-a-second PCI status
    // poll (last: stopped before the rest goes).
    std::unique_ptr<platform::Dpc> holdoff_dpc;
    std::unique_ptr<platform::Timer> holdoff_timer;
    std::unique_ptr<platform::Dpc> poll_dpc;
    std::unique_ptr<platform::Timer> poll_timer;

    ~UniverseState() override {
        if (poll_timer) poll_timer->cancel();
        if (poll_dpc) poll_dpc->remove();
        if (holdoff_timer) holdoff_timer->cancel();
        if (holdoff_dpc) holdoff_dpc->remove();
    }

    // Register access by field number.
    std::uint32_t read(Field f) { return engine.read_field(instance, f); }
    void write(Field f, std::uint32_t v) { engine.write_field(instance, f, v); }
    void image(Field f, std::uint32_t v) { engine.write_image(instance, f, v); }
    // A run of writes, in order, as one operation of the engine (a reset
    // writes dozens in a row).
    void apply(std::span<const FieldWrite> list) { engine.apply_batch(instance, list); }
    // A field's value as the image holds it (the last read, merged with what
    // was written since), without a hardware cycle.
    std::uint32_t cached(Field f) {
        const FieldDef* d = table->field(f);
        const auto pair = engine.image_of(instance, f);
        const std::uint32_t word = d->kind == FieldKind::ReadOnly ? pair.last_read : pair.pending;
        return (word >> d->shift) & field_mask(d->width);
    }
    // The field's value inside a register word read before.
    std::uint32_t field_of(Field f, std::uint32_t word) const {
        const FieldDef* d = table->field(f);
        return (word >> d->shift) & field_mask(d->width);
    }
    // Reads the whole register holding `f` once (merging it into the image)
    // and returns its word.
    std::uint32_t read_word(Field f) {
        engine.read_field(instance, f);
        return engine.image_of(instance, f).last_read;
    }
    const FieldTable* table = nullptr;

    unsigned segment_count() const { return fixed_layout ? kFixedSegmentCount : kSegmentCount; }
};

inline UniverseState* state_of(VendorContext& ctx) { return dynamic_cast<UniverseState*>(ctx.state.get()); }

}  // namespace tarnwick::backends::universe

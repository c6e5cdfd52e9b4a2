// The request record: one per open file, filled by the name parsers and kept
// by the driver core from open to close.  The common fields come first, then
// the part of the resource kind.  The place of a mapped file's window is in
// its master part (the back-end sets it); other run-time state that later
// stages add (mappings, pending reads, timers) lives in the core's own
// per-open object beside this record.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "driver/grammar/format_layout.h"

namespace tarnwick::hal {
class IoSpace;
}

namespace tarnwick::grammar {

enum class RequestKind : std::int32_t {
    unclassified = -1,
    device_file = 0,
    master = 1,
    mapped = 2,
    slave = 3,
    interrupt_processing = 4,
    event = 5,
    log_file = 6,
};

enum class VmeSpace : std::int32_t { a16 = 0, a24 = 1, a32 = 2, user_am = 3, a64 = 4, cr_csr = 5 };
enum class CycleKind : std::int32_t { none = 0, non_privileged = 1, supervisory = 2 };
enum class TransferType : std::int32_t {
    single = 0,
    block = 1,
    multiblock = 2,
    two_e_vme = 3,
    two_e_sst = 4,
    broadcast_two_e_sst = 5,
};
enum class SeekMode : std::int32_t { normal = 0, infinite = 1, auto_zero = 2 };
enum class TransferWidth : std::int32_t { best = 0, d8 = 1, d16 = 2, d32 = 3, d64 = 4 };
enum class MasterPermission : std::int32_t { any = 0, kernel = 1, none = 2, process = 3, thread = 4, debugger = 5 };
enum class SlavePermission : std::int32_t {
    any = 0,
    kernel = 1,
    process = 3,
    thread = 4,
    debugger = 5,
    unrestricted = 6
};
enum class BusRelease : std::int32_t {
    time_or_done = 0,            // D
    time_and_req_or_done = 1,    // Q
    time_and_bclr_or_done = 2,   // B
    time_or_done_and_req = 3,    // S
    locked = 4,                  // L, at interrupt service level
    locked_uninterruptible = 5,  // R
};

// Bits of the error-handling byte of master and slave parts.
inline constexpr std::uint8_t kErrorLogStop = 1u << 0;
inline constexpr std::uint8_t kErrorWindowMessage = 1u << 1;
inline constexpr std::uint8_t kErrorDeviceData = 1u << 2;

// Largest VME address of a space.
std::uint64_t vme_space_limit(VmeSpace space);
// Bytes of one transfer of a width for a single-address range (best: 1).
std::uint32_t single_address_bytes(TransferWidth width);

// Where the window of an open mapped file sits: set by Vendor_Open_Master,
// cleared by Vendor_Close_Master (and so renewed at every bank switch).
struct MappedWindow {
    // The window must be mapped into the opener's process.
    bool map_needed = false;
    // What the opener uses: its process address of the window (set by the
    // mapped open).  Kernel openers reach the window through system_view.
    std::uint64_t caller_address = 0;
    // The kernel view of the window, bank size bytes from its first byte, for
    // block moves and kernel openers.  Owned by the back-end; valid until
    // its Vendor_Close_Master of this record.
    const hal::IoSpace* system_view = nullptr;
    // The bus address of the window's first byte and what translating it
    // needs: the bus's interface type (-1: none, the address is physical),
    // bus number, address-space kind (0 memory, 1 I/O) and a further value
    // some buses need (0 when none).
    std::uint64_t physical = 0;
    std::int32_t interface_type = -1;
    std::uint32_t bus_number = 0;
    std::uint32_t address_space = 0;
    std::uint64_t bus_value = 0;
    // The grant through which a user-mode opener maps the window into its
    // own process (a token of the dispatch's caller mappings; 0: none).  Set
    // by the mapped open and by every bank switch.
    std::uint64_t caller_mapping = 0;

    friend bool operator==(const MappedWindow&, const MappedWindow&) = default;
};

struct MasterPart {
    VmeSpace space = VmeSpace::a16;
    CycleKind read_cycle = CycleKind::non_privileged;
    std::uint32_t user_am = 0;
    CycleKind write_cycle = CycleKind::non_privileged;
    bool posted_writes = false;
    TransferType transfer_type = TransferType::single;
    std::uint32_t sst_rate = 0;             // MB/s given with c(T..)
    std::uint32_t broadcast_slot_mask = 0;  // never set by the parser
    std::int32_t read_prefetch = 0;         // 0 none, 1 best available, 2-5 the digits 1-4
    bool program_cycles = false;
    bool fair_requests = false;
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // last address included
    std::uint64_t length = 0;
    SeekMode seek_mode = SeekMode::normal;
    TransferWidth width = TransferWidth::d16;
    bool unaligned_allowed = false;
    bool byte_swap = true;
    MasterPermission read_permission = MasterPermission::any;
    MasterPermission write_permission = MasterPermission::any;
    bool debuggers_refused = false;
    std::uint8_t request_level = 3;
    BusRelease bus_release = BusRelease::time_or_done_and_req;
    bool dma = false;
    std::uint32_t max_cycles_per_hold = 0;  // 0 = unlimited
    DataFormat format = DataFormat::binary;
    std::int32_t cell_width_code = 0;  // 0 one byte, 1 two, 2 four, 3 eight
    Separator separator = Separator::none;
    std::uint32_t columns = 0;
    FormatLayout layout{};
    std::uint8_t error_handling = 0;  // kError* bits
    std::uint32_t window_message = 0;
    std::uint32_t message_thread = 0;  // set by the open after the parse
    std::uint32_t current_bank = 0;    // in 64 KB steps from start
    std::uint64_t bank_size = 0;
    MappedWindow window;  // mapped files only
    bool read_modify_write = false;
    bool retain_swap_value = false;
    std::uint64_t rmw_enable = 0;
    std::uint64_t rmw_compare = 0;
    std::uint64_t rmw_swap = 0;
    bool with_address_only_cycle = false;
    bool single_vme_address = false;

    friend bool operator==(const MasterPart&, const MasterPart&) = default;
};

// Bits of the slave flags word.
namespace slave_flags {
inline constexpr std::uint32_t data_cycles = 1u << 0;
inline constexpr std::uint32_t program_cycles = 1u << 1;
inline constexpr std::uint32_t supervisory = 1u << 2;
inline constexpr std::uint32_t non_privileged = 1u << 3;
inline constexpr std::uint32_t cycle_acceptance = 0x0Fu;
inline constexpr std::uint32_t disable_all = 1u << 5;
inline constexpr std::uint32_t kernel_only = 1u << 6;
inline constexpr std::uint32_t system_chosen_memory = 1u << 7;
inline constexpr std::uint32_t byte_swap = 1u << 8;
inline constexpr std::uint32_t vme_base_given = 1u << 9;
inline constexpr std::uint32_t slave_ram_relative = 1u << 10;
inline constexpr std::uint32_t local_io_space = 1u << 11;
inline constexpr std::uint32_t posted_writes = 1u << 12;
inline constexpr std::uint32_t read_prefetch = 1u << 13;
inline constexpr std::uint32_t lock_local_bus = 1u << 14;
inline constexpr std::uint32_t window_assigned = 1u << 15;
inline constexpr std::uint32_t io_space_mapped_memory = 1u << 17;
inline constexpr std::uint32_t exact_vme_base = 1u << 18;
inline constexpr std::uint32_t bridge_registers = 1u << 19;
inline constexpr std::uint32_t location_monitor = 1u << 20;
inline constexpr std::uint32_t blt = 1u << 21;
inline constexpr std::uint32_t mblt = 1u << 22;
inline constexpr std::uint32_t two_e_vme = 1u << 23;
inline constexpr std::uint32_t two_e_sst = 1u << 24;
inline constexpr std::uint32_t two_e_sst_broadcast = 1u << 25;
inline constexpr std::uint32_t sst_rate_mask = 7u << 26;  // 1 bit 160, 2 bits 267, 3 bits 320 MB/s
}  // namespace slave_flags

struct SlavePart {
    VmeSpace space = VmeSpace::a32;
    std::uint32_t flags = slave_flags::cycle_acceptance;
    std::uint32_t user_am = 0;
    SlavePermission permission = SlavePermission::any;
    std::uint64_t local_start = 0;
    // The requested, local and VME lengths; the slave assignment adjusts the
    // last two to its granularity.
    std::uint32_t requested_length = 1;
    std::uint32_t local_length = 1;
    std::uint32_t vme_length = 1;
    std::uint64_t vme_base = 0;
    bool debuggers_refused = false;
    std::uint8_t error_handling = 0;
    std::uint32_t window_message = 0;
    std::uint8_t lock_level = 0;
    // Assignment results, filled when the window is placed.
    std::uint64_t vme_low = 0;
    std::uint64_t vme_high = 0;
    std::uint64_t local_address = 0;
    std::uint64_t process_address = 0;

    friend bool operator==(const SlavePart&, const SlavePart&) = default;
};

struct EventPart {
    std::int32_t event = 1;      // 1-17
    std::int32_t low_limit = 0;  // event 17: the interval in 100 ns units
    std::int32_t high_limit = 255;
    std::uint32_t window_message = 0;
    bool window_message_given = false;
    std::int32_t timeout = 0;  // 100 ns units
    bool timeout_given = false;
    bool wait_on_open = false;
    bool manual_rearm = false;
    std::uint32_t message_thread = 0;  // set by the open after the parse

    friend bool operator==(const EventPart&, const EventPart&) = default;
};

struct InterruptPart {
    bool kernel_handler = false;  // K: kernel interrupt handler registration
    bool report = false;          // C (1) or P (0): Kernel C program
    bool handler_connected = false;

    friend bool operator==(const InterruptPart&, const InterruptPart&) = default;
};

using RequestPart = std::variant<std::monostate, MasterPart, SlavePart, EventPart, InterruptPart>;

// V-drive kind codes (the log file appears under 7).
inline constexpr std::uint8_t kVdriveLogFile = 7;
// V-drive file sizes of the kinds with a fixed size.
inline constexpr std::uint32_t kMappedFileSize = 4;
inline constexpr std::uint32_t kSlaveMinimumFileSize = 16;
inline constexpr std::uint32_t kEventFileSize = 20;
inline constexpr std::uint32_t kInterruptFileSize = 0x70000000;
inline constexpr std::uint32_t kSingleAddressFileSize = 0x10000000;

struct Request {
    static constexpr std::size_t kNameCapacity = 100;  // 99 characters and a zero
    static constexpr std::size_t kMaxNameLength = kNameCapacity - 1;

    const void* file_object = nullptr;  // key of the record (not owned)
    RequestKind kind = RequestKind::unclassified;
    std::uint64_t opening_thread = 0;
    std::uint64_t opening_process = 0;
    bool kernel_opener = false;
    bool synchronous = false;
    std::uint8_t vdrive_kind = 0;
    bool request_permitted = false;
    const void* vdrive_entry = nullptr;  // directory entry on the V drive (not owned)
    std::uint32_t vdrive_file_size = 0;
    RequestPart part;

    // Stores a name: up to its first zero, cut to 99 characters, upper-cased
    // (ASCII letters), always zero-terminated.
    void set_name(std::string_view text);
    void clear_name() { set_name({}); }
    // Keeps the first `length` characters (no-op when already shorter).
    void truncate_name(std::size_t length);
    std::string_view name() const { return {name_.data(), name_length_}; }
    std::uint16_t name_length() const { return name_length_; }
    const char* name_c_str() const { return name_.data(); }

    MasterPart* master() { return std::get_if<MasterPart>(&part); }
    const MasterPart* master() const { return std::get_if<MasterPart>(&part); }
    SlavePart* slave() { return std::get_if<SlavePart>(&part); }
    const SlavePart* slave() const { return std::get_if<SlavePart>(&part); }
    EventPart* event() { return std::get_if<EventPart>(&part); }
    const EventPart* event() const { return std::get_if<EventPart>(&part); }
    InterruptPart* interrupt() { return std::get_if<InterruptPart>(&part); }
    const InterruptPart* interrupt() const { return std::get_if<InterruptPart>(&part); }

private:
    std::array<char, kNameCapacity> name_{};
    std::uint16_t name_length_ = 0;
};

}  // namespace tarnwick::grammar

#pragma once
// The vendor operations table: the 18 operations through which the driver
// core reaches a bridge, with the records they exchange, the event source
// numbers they share, the control codes behind Vendor_Control and the model
// information record every back-end fills.  The core includes this header
// and never a back-end's own; a back-end includes it (and cpu_model_row.h)
// and nothing of the core but the records it is handed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/interrupt.h"
#include "platform/status.h"

namespace tarnwick::driver {
class ErrorReporter;
struct Parameters;
}  // namespace tarnwick::driver

namespace tarnwick::platform {
class Kernel;
}  // namespace tarnwick::platform

namespace tarnwick::hal {
class Hal;
}  // namespace tarnwick::hal

namespace tarnwick::grammar {
// Records owned by the core (the request record and its master and slave
// parts, see driver/grammar/request.h).
struct Request;
struct MasterPart;
struct SlavePart;
}  // namespace tarnwick::grammar

namespace tarnwick::backends {

using platform::NTSTATUS;

struct CpuModelRow;
class ResourceClaims;

// ---- Event sources and control codes

// Event sources 1..26: VME interrupt levels 1-7, AC power fail 8, panel
// switch 9, VME bus error 10, SYSFAIL 11, local software interrupt 12, VME
// interrupt acknowledge 13, local bus caused VME failure 14, DMA done 15,
// VME bus owned 16, the core's timer 17 (not a bridge source), mailboxes
// 18-21, location monitors 22-25, the second DMA controller 26.
inline constexpr unsigned kFirstEventSource = 1;
inline constexpr unsigned kLastEventSource = 26;
inline constexpr bool valid_event_source(unsigned source) {
    return source >= kFirstEventSource && source <= kLastEventSource;
}

// Vendor_Control codes.  Codes 24 and above 35 are not used.
enum VendorControlCode : std::uint32_t {
    VC_FAIL_LAMP_QUERY = 0,
    VC_FAIL_LAMP_SET = 1,
    VC_PASS_LAMP_QUERY = 2,
    VC_PASS_LAMP_SET = 3,
    VC_DEFAULT_VECTOR = 4,
    VC_GEN_PENDING = 5,
    VC_GEN_CANCEL = 6,
    VC_GEN_RAISE = 7,
    VC_FIELD_READ = 8,
    VC_FIELD_WRITE = 9,
    VC_MASTER_SLAVE_DEADLOCK = 10,
    VC_SLAVE_ACTIVE = 11,
    VC_BUS_LOCK = 12,
    VC_SENT_ACK_COUNT = 13,
    VC_SENT_ERROR_COUNT = 14,
    VC_BUS_ERROR_COUNT = 15,
    VC_PULSE_SYSFAIL = 16,
    VC_REGISTER_BASE = 17,
    VC_SYSTEM_INFORMATION = 18,
    VC_SYSTEM_CONTROLLER = 19,
    VC_SYSTEM_STATUS = 20,
    VC_MAX_DATA_WIDTH = 21,
    VC_BIT3_FIELD_READ = 22,
    VC_BIT3_FIELD_WRITE = 23,
    VC_ARBITRATION_MODE = 25,
    VC_BUS_ERROR_TIMEOUT = 26,
    VC_ARBITRATION_TIMEOUT = 27,
    VC_PCI64 = 28,
    VC_LOCAL_RESET = 29,
    VC_PANEL_RESET = 30,
    VC_REGISTER_LOCAL_ADDRESS = 31,
    VC_HAS_LOCATION_MONITOR = 32,
    VC_TSI148_FIELD_READ = 33,
    VC_TSI148_FIELD_WRITE = 34,
    VC_TSI148_REGISTER_BASE = 35,
};
inline constexpr std::uint32_t kLastControlCode = 35;

// ---- Records the operations exchange

// Model information record s_vme_system_information: 284 bytes, little-endian.
struct SystemInformation {
    static constexpr std::size_t kSize = 284;
    static constexpr std::size_t kNameBytes = 30;
    static constexpr std::size_t kTextBytes = 100;

    std::string vendor;
    std::string model;
    std::int32_t revision = 0;
    std::uint32_t pci_bus = 0;
    std::uint32_t pci_slot = 0;
    std::uint32_t pci_vendor = 0;
    std::uint32_t pci_device = 0;
    std::uint32_t devsel_timing = 0;  // 0 fast, 1 medium, 2 slow
    std::string pci_abilities;
    std::string pci_class;

    // Texts longer than their field are cut so that a terminating zero fits.
    std::array<std::uint8_t, kSize> encode() const;
    static SystemInformation decode(std::span<const std::uint8_t, kSize> bytes);
};

// The model information record in its 284 bytes, as VC_SYSTEM_INFORMATION
// hands it to the caller.
using SystemInformationRecord = std::array<std::uint8_t, SystemInformation::kSize>;

// Where a control code's value goes: one 32-bit word (read, written or
// both) for every code but VC_SYSTEM_INFORMATION, which fills the whole
// model information record; VC_SYSTEM_STATUS writes two words.  Either may
// be absent (a null pointer): nothing is written then, and a code that
// takes an input reads 0.
class ControlValue {
public:
    constexpr ControlValue() = default;
    constexpr ControlValue(std::nullptr_t) {}
    constexpr ControlValue(std::uint32_t* word) : word_(word) {}
    constexpr ControlValue(SystemInformationRecord* record) : record_(record) {}

    // The caller's word (null when it gave none, or gave the record).
    std::uint32_t* word() const { return word_; }
    std::uint32_t input() const { return word_ ? *word_ : 0; }
    void answer(std::uint32_t v) const {
        if (word_) *word_ = v;
    }
    // Fills the caller's record, when it gave one.
    void answer(const SystemInformation& information) const {
        if (record_) *record_ = information.encode();
    }

private:
    std::uint32_t* word_ = nullptr;
    SystemInformationRecord* record_ = nullptr;
};

// A memory range given to a back-end (the slave RAM descriptor).
struct MemoryResource {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

using platform::InterruptMode;

// One local interrupt line as Vendor_Interrupt_Info describes it.
struct InterruptLineInfo {
    std::uint32_t vector = 0;
    std::uint8_t irql = 0;
    std::uint8_t shareable = 0;
    InterruptMode mode = InterruptMode::LevelSensitive;
    std::uint32_t affinity = 0;
};
inline constexpr unsigned kMaxInterruptLines = 6;

// What Vendor_Interrupt_Info answers for a line index.
enum class LineInfo : int {
    described = 0,       // the line is filled in
    no_more_lines = -1,  // the index is past the last line
    failed = -2,         // the back-end cannot describe its lines: the load fails
};

// What Vendor_Offer_Slave did with a slave part.
enum SlaveOffer : int {
    kSlaveNoFreeWindow = 0,  // every window is in use
    kSlaveProgrammed = 1,    // a window now offers the memory
    kSlaveRefused = 2,       // the request cannot be offered (the back-end has said why)
};

// One pass of a master file's transfer as Vendor_Transfer moves it.  The
// core has mapped the file range onto VME and converted text formats
// already: `data` holds the bus's own bytes.
struct VmeTransfer {
    bool write = false;
    // The VME byte of data[0], relative to the master part's start address
    // (a single-address transfer moves every byte at the start address).
    std::uint64_t vme_start = 0;
    // The bytes to move: written to VME from here, or read into here.
    std::span<std::byte> data;
};

// What Vendor_Transfer reports: the bytes of `data` moved, the status
// (STATUS_SUCCESS, STATUS_DEVICE_DATA_ERROR, or STATUS_PENDING when the
// rest is to be resumed) and a bus error with its VME offset (relative to
// the start address).
struct TransferResult {
    std::uint32_t bytes_done = 0;
    NTSTATUS status = 0;
    bool bus_error = false;
    std::uint64_t bus_error_offset = 0;
};

// The VME address of a mapped bus error report when the bridge cannot tell
// where the failing access went (all ones in the low 32 bits).
inline constexpr std::uint64_t kBusErrorAddressUnknown = 0xFFFFFFFFu;
inline constexpr bool bus_error_address_unknown(std::uint64_t vme_address) {
    return (vme_address & 0xFFFFFFFFu) == 0xFFFFFFFFu;
}

// ---- What a back-end sees of the driver

// Back-end state lives behind this base; each back-end derives its own.
struct BackendState {
    virtual ~BackendState() = default;
};

struct VendorOps;

// The back-end's context for one driver instance.
struct VendorContext {
    driver::ErrorReporter* reporter = nullptr;
    // The current CPU model row; only the Universe initialisation may replace it.
    const CpuModelRow* row = nullptr;
    // Another CPU_Model's row in the driver's table (null when there is
    // none): the Universe initialisation runs a board that carries the
    // first chip as the row made for that chip.  Set by the core.
    std::function<const CpuModelRow*(std::u16string_view cpu_model)> find_row;
    // Back-end specific state, made by Vendor_Init and kept until unload.
    std::unique_ptr<BackendState> state;
    // Gives back every hardware resource claimed under the driver's owner
    // name (reports an empty resource list).  Set by the core.
    std::function<NTSTATUS()> release_claims;

    // What the core offers the back-ends (null in tests that need none of it).
    platform::Kernel* kernel = nullptr;              // registry, pool, DPCs, timers, clock
    hal::Hal* hal = nullptr;                         // PCI, ports, device memory, interrupt vectors, DMA
    ResourceClaims* claims = nullptr;                // claims under the resource owner name
    const driver::Parameters* parameters = nullptr;  // SYSCON, BERRTIMEOUT, Base_Address, ...
    // The synchronisation IRQL of the driver's interrupts (after they are
    // connected), for raising around register updates the interrupt
    // routine must not interleave with.
    std::uint8_t sync_irql = 0;
    // The core's mapped bus error report: a bus error was seen near this VME
    // address (kBusErrorAddressUnknown when the bridge cannot tell).  The
    // core turns it into window messages and a log line for the open mapped
    // files it concerns.  Callable at any IRQL, from the interrupt routine
    // too; it only queues work.  Empty when the core offers none.
    std::function<void(std::uint64_t vme_address)> mapped_bus_error;

    // The current row's operations (a row must be chosen; cpu_model_row.h
    // defines it).
    const VendorOps& ops() const;
};

struct VendorInitArgs {
    std::u16string_view registry_path;  // the driver's service key
    const void* driver_object = nullptr;
    std::optional<MemoryResource> slave_ram;
};

// ---- The operations
//
// Slot numbers are the operations' places in the table as it has always
// been numbered; here they are grouped by what they serve.  "Lock" names
// what the caller holds: the open lock is the dispatch's serialisation of
// opens and closes (the request registry is stable under it); the interrupt
// lock is the driver's synchronised call, shared with the interrupt routine.
struct VendorOps {
    // -- Bring-up and the open count

    // Slot 1.  Driver load, after the devices exist; PASSIVE_LEVEL, no lock.
    // Leaves the bridge mapped and quiet (no source enabled, no generated
    // interrupt asserted, the model record filled), reporting what it claims
    // under the driver's owner name and giving it back itself when it fails
    // part way.  A failure unloads the driver.
    NTSTATUS (*Vendor_Init)(VendorContext&, const VendorInitArgs&);
    // Slot 2.  System shutdown (and a failed load after Vendor_Init);
    // PASSIVE_LEVEL, no lock.  Gives back every claim.
    void (*Vendor_Shutdown)(VendorContext&);
    // Slot 3.  Driver load, for index 0, 1, ... until no_more_lines (at
    // most kMaxInterruptLines); PASSIVE_LEVEL, no lock.  Describes the line
    // and raises sync_irql to at least the line's IRQL.
    LineInfo (*Vendor_Interrupt_Info)(VendorContext&, unsigned index, InterruptLineInfo& line, std::uint8_t& sync_irql);
    // Slot 4.  The count of open resource handles goes from 0 to 1;
    // PASSIVE_LEVEL, open lock.  A failure fails the open that caused it.
    NTSTATUS (*Vendor_First_Open)(VendorContext&);
    // Slot 5.  That count returns to 0; PASSIVE_LEVEL, open lock.
    void (*Vendor_Last_Close)(VendorContext&);

    // -- Master windows and transfers

    // Slot 8.  Opening a master or mapped file, after its parse;
    // PASSIVE_LEVEL, open lock.  Finds or shares a window for the range and
    // fills in the request the window's local address and length (what a
    // mapped file maps).  False refuses the open (the back-end has said why).
    bool (*Vendor_Open_Master)(VendorContext&, grammar::Request&);
    // Slot 9.  Closing such a file, or a mapped open that could not map;
    // PASSIVE_LEVEL, open lock.
    void (*Vendor_Close_Master)(VendorContext&, grammar::Request&);
    // Slot 10.  The parser of a mapped file, before the open; PASSIVE_LEVEL,
    // open lock.  False: the bridge cannot serve these settings (the parser
    // refuses with its own message).
    bool (*Vendor_Check_Master)(VendorContext&, const grammar::MasterPart&);
    // Slot 7.  One pass of a master file read or write, from the device
    // queue's start routine: one pass at a time, DISPATCH_LEVEL, no lock.
    // Moves the whole pass (stepping its window as often as needed) and
    // reports a bus error in the result, never by an exception; looks for
    // bus errors only when the master part asks for error handling.
    // `packet_done` counts what earlier passes of the same request moved.
    TransferResult (*Vendor_Transfer)(VendorContext&, const VmeTransfer&, const grammar::MasterPart&,
                                      std::uint32_t packet_done);

    // -- Slave windows

    // Slot 11.  The slave parser, after its own alignment checks;
    // PASSIVE_LEVEL, open lock.  Programs a window that offers the part's
    // memory to VME.
    SlaveOffer (*Vendor_Offer_Slave)(VendorContext&, grammar::SlavePart&, grammar::Request&);
    // Slot 12.  Closing the last file of an offered window; PASSIVE_LEVEL,
    // open lock.
    void (*Vendor_Release_Slave)(VendorContext&, grammar::SlavePart&);
    // Slot 16.  Automatic placement of a slave request inside the free VME
    // range [vme_start, vme_start + length); PASSIVE_LEVEL, open lock.
    // Returns the part moved to where the bridge would rather place it (a
    // window it can share), the part as it is, or null for no preference.
    grammar::SlavePart* (*Vendor_Match_Slave)(VendorContext&, grammar::SlavePart&, std::uint64_t vme_start,
                                              std::uint64_t length);

    // -- Interrupts and event sources (sources outside 1..26 are ignored)

    // Slot 6.  The interrupt routine, until it answers 0; device IRQL,
    // interrupt lock.  Clears the hardware cause of the source it reports;
    // reports a source only while a watcher has it enabled (causes nobody
    // watches are cleared and skipped).  Returns the source, 0 for none.
    std::uint16_t (*Vendor_Isr)(VendorContext&);
    // Slot 14.  The interrupt routine, once per source occurrence, before
    // the watchers run; device IRQL, interrupt lock.  Returns what the
    // interrupt captured for the source (status/ID, mailbox value, or 0)
    // and sets *bus_error when the acknowledge cycle failed; no bus cycle
    // of its own on bridges that acknowledge automatically.
    std::uint32_t (*Vendor_Get_Vector)(VendorContext&, unsigned source, std::uint8_t* bus_error);
    // Slot 13.  A watcher of the source is connected; interrupt lock.
    // Counts per source (the hardware is enabled when the count leaves 0)
    // and keeps the rearm mode: 0 leaves the source enabled after each
    // occurrence, any other value disables it in Vendor_Isr until
    // Vendor_Rearm_Source (2: the core rearms right after the handlers).
    void (*Vendor_Enable_Source)(VendorContext&, unsigned source, const std::array<std::uint32_t, 4>& words,
                                 std::uint8_t rearm);
    // Slot 15.  A watcher is disconnected; interrupt lock.  The hardware is
    // disabled when the count returns to 0.
    void (*Vendor_Disable_Source)(VendorContext&, unsigned source);
    // Slot 18.  After a source's handlers ran with rearm mode 2 (device
    // IRQL, interrupt lock), or when a client writes an event file's rearm
    // byte (PASSIVE_LEVEL, no lock).
    void (*Vendor_Rearm_Source)(VendorContext&, unsigned source);

    // -- Control

    // Slot 17.  The numbered controls (VC_*): driver load (VC_DEFAULT_VECTOR),
    // Kernel C built-ins, bus locking, the interrupt generator (inside the
    // interrupt lock), the slave parser; any IRQL up to DISPATCH_LEVEL, with
    // or without the interrupt lock, so it waits only where the IRQL allows
    // (the SYSFAIL pulse stalls instead above APC_LEVEL); re-entrant across
    // codes (VC_GEN_RAISE raises to HIGH_LEVEL itself).
    // STATUS_NOT_SUPPORTED for a code the back-end does not have.
    NTSTATUS (*Vendor_Control)(VendorContext&, std::uint32_t code, std::uint32_t arg, ControlValue value);
};

}  // namespace tarnwick::backends

#pragma once
// The vendor operations table: the 18 operations through which the driver
// core reaches a bridge, the event source numbers they share, the control
// codes behind Vendor_Control and the model information record every
// back-end fills.  The core includes this header and never a back-end's own.

#include <array>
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

// Event sources 1..26: VME interrupt levels 1-7, AC power fail 8, panel
// switch 9, VME bus error 10, SYSFAIL 11, local software interrupt 12, VME
// interrupt acknowledge 13, local bus caused VME failure 14, DMA done 15,
// VME bus owned 16, the core's timer 17 (not a bridge source), mailboxes
// 18-21, location monitors 22-25.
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

inline constexpr int kInterruptLineDescribed = 0;
inline constexpr int kNoMoreInterruptLines = -1;
inline constexpr unsigned kMaxInterruptLines = 6;

// What a transfer reports back to the core: bytes done, status (0 or
// STATUS_DEVICE_DATA_ERROR) and a bus error with its offset.
struct TransferResult {
    std::uint32_t bytes_done = 0;
    NTSTATUS status = 0;
    bool bus_error = false;
    std::uint64_t bus_error_offset = 0;
};

// Opaque parts of a transfer the core hands over (the transfer record).
struct TransferRecord;
class ResourceClaims;

// Back-end state lives behind this base; each back-end derives its own.
struct BackendState {
    virtual ~BackendState() = default;
};

// The VME address of a mapped bus error report when the bridge cannot tell
// where the failing access went (all ones in the low 32 bits).
inline constexpr std::uint64_t kBusErrorAddressUnknown = 0xFFFFFFFFu;
inline constexpr bool bus_error_address_unknown(std::uint64_t vme_address) {
    return (vme_address & 0xFFFFFFFFu) == 0xFFFFFFFFu;
}

// What a back-end sees of the driver: its context for one driver instance.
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
    platform::Kernel* kernel = nullptr;    // registry, pool, DPCs, timers, clock
    hal::Hal* hal = nullptr;               // PCI, ports, device memory, interrupt vectors, DMA
    ResourceClaims* claims = nullptr;      // claims under the resource owner name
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
};

struct VendorInitArgs {
    std::u16string_view registry_path;  // the driver's service key
    const void* driver_object = nullptr;
    std::optional<MemoryResource> slave_ram;
};

// The 18 operations, in slot order.
struct VendorOps {
    NTSTATUS (*Vendor_Init)(VendorContext&, const VendorInitArgs&);
    void (*Vendor_Shutdown)(VendorContext&);
    int (*Vendor_Interrupt_Info)(VendorContext&, unsigned index, InterruptLineInfo& line,
                                 std::uint8_t& sync_irql);
    NTSTATUS (*Vendor_First_Open)(VendorContext&);
    void (*Vendor_Last_Close)(VendorContext&);
    std::uint16_t (*Vendor_Isr)(VendorContext&);
    void (*Vendor_Transfer)(VendorContext&, TransferRecord&, const grammar::MasterPart&,
                            std::uint32_t packet_done, TransferResult& result);
    bool (*Vendor_Open_Master)(VendorContext&, grammar::Request&);
    void (*Vendor_Close_Master)(VendorContext&, grammar::Request&);
    bool (*Vendor_Check_Master)(VendorContext&, const grammar::MasterPart&);
    int (*Vendor_Offer_Slave)(VendorContext&, grammar::SlavePart&, grammar::Request&);
    void (*Vendor_Release_Slave)(VendorContext&, grammar::SlavePart&);
    void (*Vendor_Enable_Source)(VendorContext&, unsigned source,
                                 const std::array<std::uint32_t, 4>& words, std::uint8_t rearm);
    std::uint32_t (*Vendor_Get_Vector)(VendorContext&, unsigned source, std::uint8_t* bus_error);
    void (*Vendor_Disable_Source)(VendorContext&, unsigned source);
    grammar::SlavePart* (*Vendor_Match_Slave)(VendorContext&, grammar::SlavePart&,
                                             std::uint64_t vme_start, std::uint64_t length);
    // For VC_SYSTEM_INFORMATION the value points at the caller's 284-byte
    // record (71 words); for every other code at one word.  Null: nothing
    // is written, and codes that take input read 0.
    NTSTATUS (*Vendor_Control)(VendorContext&, std::uint32_t code, std::uint32_t arg,
                               std::uint32_t* value);
    void (*Vendor_Rearm_Source)(VendorContext&, unsigned source);
};

// Results of Vendor_Offer_Slave.
inline constexpr int kSlaveNoFreeWindow = 0;
inline constexpr int kSlaveProgrammed = 1;
inline constexpr int kSlaveRefused = 2;

}  // namespace tarnwick::backends

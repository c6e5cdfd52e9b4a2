// The HAL: the services the driver and its back-ends call to reach the
// machine (NT HAL semantics, modern names).
//
//   get_bus_data_by_offset / set_bus_data_by_offset   PCI configuration space
//   assign_slot_resources                              BAR sizing and assignment
//   translate_bus_address                              bus address -> physical/port
//   get_interrupt_vector, connect_interrupt            interrupt lines
//   get_adapter                                        DMA adapters, common buffers
//   map_io_space                                       device memory for the accessors
//   read_port_* / write_port_*                         I/O ports
//
// One Hal serves one machine.  The daemon makes it and installs it as the
// current HAL (ScopedCurrentHal) for code that has no other way to reach it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hal/dma.h"
#include "platform/hal/interrupt_controller.h"
#include "platform/hal/io_access.h"
#include "platform/hal/machine.h"
#include "platform/hal/resource_list.h"
#include "platform/interrupt.h"
#include "platform/status.h"

namespace tarnwick::hal {

class ResourceMap;

// BUS_DATA_TYPE values.
enum class BusDataType : int32_t {
    undefined = -1,
    cmos = 0,
    eisa_configuration = 1,
    pos = 2,
    cbus_configuration = 3,
    pci_configuration = 4,
    vme_configuration = 5,
    nubus_configuration = 6,
    pcmcia_configuration = 7,
    mpi_configuration = 8,
    mpsa_configuration = 9,
    pnp_isa_configuration = 10,
};

// The slot number word of PCI calls: bits 4..0 device, bits 7..5 function.
struct PciSlotNumber {
    uint32_t device = 0;
    uint32_t function = 0;
    constexpr uint32_t value() const { return (device & 0x1F) | ((function & 0x7) << 5); }
    static constexpr PciSlotNumber from(uint32_t v) { return PciSlotNumber{v & 0x1F, (v >> 5) & 0x7}; }
};

inline constexpr uint16_t kPciInvalidVendorId = 0xFFFF;

// Address space kinds of translate_bus_address (in: what the bus address
// is; out: where it landed).
enum class AddressSpace : uint32_t { memory = 0, io = 1 };

// One function found on the PCI buses.
struct PciFunctionInfo {
    PciLocation location;
    uint16_t vendor = 0;
    uint16_t device = 0;
    uint8_t revision = 0;
    uint32_t class_code = 0;  // base << 16 | sub << 8 | interface
    uint8_t header_type = 0;  // without the multi-function bit
};

// Who asks for a slot's resources; the assignment is reported in the
// resource map under this owner (ResourceMap\<driver_class>\<driver_name>).
struct ResourceOwner {
    std::string driver_class = "OtherDrivers";
    std::string driver_name;  // e.g. "Tarnwick"
};

class Hal {
public:
    // resource_map may be null (no registry): assignments are then checked
    // against the machine's own claims only and nothing is reported.
    Hal(Machine& machine, platform::InterruptVectors& vectors, ResourceMap* resource_map = nullptr);
    ~Hal();
    Hal(const Hal&) = delete;
    Hal& operator=(const Hal&) = delete;

    Machine& machine() { return machine_; }
    InterruptController& interrupt_controller() { return interrupts_; }
    platform::InterruptVectors& vectors() { return vectors_; }
    ResourceMap* resource_map() { return resource_map_; }

    // ---- PCI configuration space
    // Reads buffer.size() bytes at offset.  Returns the bytes read; 0 when the
    // bus does not exist (or the type is not PCI); 2 when no device answers
    // at the slot, with the vendor id kPciInvalidVendorId in the buffer's
    // first two bytes (when it has room for them).  Bytes past the 256-byte
    // header are not read.
    uint32_t get_bus_data_by_offset(BusDataType type, uint32_t bus, uint32_t slot, std::span<uint8_t> buffer,
                                    uint32_t offset);
    // Writes; returns the bytes written (0 for no bus or no device).
    uint32_t set_bus_data_by_offset(BusDataType type, uint32_t bus, uint32_t slot, std::span<const uint8_t> buffer,
                                    uint32_t offset);
    // Whole-word forms used by back-ends.
    std::optional<uint32_t> read_pci_config32(uint32_t bus, PciSlotNumber slot, uint32_t offset);
    bool write_pci_config32(uint32_t bus, PciSlotNumber slot, uint32_t offset, uint32_t value);

    // Every function on every bus, in bus, device, function order.
    // Functions 1..7 are looked at only when function 0 says the device has
    // several (header type bit 7).
    std::vector<PciFunctionInfo> enumerate_pci();

    // ---- Slot resources (HalAssignSlotResources)
    // Sizes the BARs of the function (with its decoding off), keeps an
    // address the function already holds when it is inside the machine's PCI
    // window and nothing else claims it, else assigns the lowest free,
    // naturally aligned one from the window; then turns on memory decoding
    // only if it assigned a memory BAR and I/O decoding only if it assigned
    // an I/O BAR (other command bits stay).  Reports the resources (one PCI
    // full descriptor: memory and port descriptors in BAR order, then the
    // interrupt of the function's interrupt line when it has a pin) under
    // the owner in the resource map, and drops the function's firmware
    // entry there.  STATUS_NO_SUCH_DEVICE when nothing answers at the slot,
    // STATUS_INVALID_PARAMETER for a bus type other than PCI or a bus that
    // does not exist, STATUS_INSUFFICIENT_RESOURCES when a BAR cannot be
    // placed (BARs and command register are then left as they were).
    platform::NTSTATUS assign_slot_resources(const ResourceOwner& owner, InterfaceType bus_type, uint32_t bus,
                                             uint32_t slot, ResourceList& allocated);

    // ---- Bus address translation (HalTranslateBusAddress)
    // Internal, ISA, EISA and PCI buses map one to one; I/O addresses must lie
    // in the 64 K port space.  False for other bus types, bus numbers that
    // do not exist, or addresses out of range.
    bool translate_bus_address(InterfaceType bus_type, uint32_t bus, uint64_t bus_address, AddressSpace& space,
                               uint64_t& translated);

    // ---- Interrupts
    // HalGetInterruptVector: the vector, IRQL and affinity of a bus
    // interrupt level (the machine's line of that number for Internal, ISA,
    // EISA and PCI buses).  0 (and irql/affinity untouched) for an unknown bus
    // type, a bus that does not exist or a line the machine does not have.
    uint32_t get_interrupt_vector(InterfaceType bus_type, uint32_t bus, uint32_t level, uint32_t vector,
                                  platform::KIRQL& irql, uint32_t& affinity);
    // IoConnectInterrupt through the platform: programs the line's trigger
    // mode from config.mode (the first routine on a line decides it),
    // connects, and lets the interrupt thread look at the line again (it may
    // be asserted already).  Statuses as
    // platform::InterruptObject::connect, and STATUS_INVALID_PARAMETER for a
    // vector that is not one of the machine's lines.
    platform::NTSTATUS connect_interrupt(platform::InterruptServiceRoutine isr, void* context,
                                         const platform::InterruptConfig& config,
                                         std::shared_ptr<platform::InterruptLock> lock,
                                         std::unique_ptr<platform::InterruptObject>& out);

    // ---- DMA (HalGetAdapter)
    // Null for a description that is not of a bus master.  map_registers
    // receives the number of map registers the adapter has (length / page).
    std::unique_ptr<DmaAdapter> get_adapter(const DeviceDescription& description, uint32_t& map_registers);
    ContiguousRam& contiguous_ram() { return contiguous_; }

    // ---- Device memory (MmMapIoSpace)
    // Null for a length of 0 or a range that wraps.
    std::unique_ptr<IoSpace> map_io_space(uint64_t physical, uint64_t length, CacheType cache);

    // ---- Ports (the port number is the translated address)
    uint8_t read_port_uchar(uint32_t port);
    uint16_t read_port_ushort(uint32_t port);
    uint32_t read_port_ulong(uint32_t port);
    void write_port_uchar(uint32_t port, uint8_t value);
    void write_port_ushort(uint32_t port, uint16_t value);
    void write_port_ulong(uint32_t port, uint32_t value);
    // The same port `buffer.size()` times.
    void read_port_buffer_uchar(uint32_t port, std::span<uint8_t> buffer);
    void read_port_buffer_ushort(uint32_t port, std::span<uint16_t> buffer);
    void read_port_buffer_ulong(uint32_t port, std::span<uint32_t> buffer);
    void write_port_buffer_uchar(uint32_t port, std::span<const uint8_t> buffer);
    void write_port_buffer_ushort(uint32_t port, std::span<const uint16_t> buffer);
    void write_port_buffer_ulong(uint32_t port, std::span<const uint32_t> buffer);

private:
    Machine& machine_;
    platform::InterruptVectors& vectors_;
    ResourceMap* resource_map_;
    InterruptController interrupts_;
    ContiguousRam contiguous_;
    std::mutex assign_mutex_;
};

// The process's current HAL (null when none is installed).
Hal* current_hal();
// Installs a HAL as current for its lifetime (restores the previous one).
class ScopedCurrentHal {
public:
    explicit ScopedCurrentHal(Hal& hal);
    ~ScopedCurrentHal();
    ScopedCurrentHal(const ScopedCurrentHal&) = delete;
    ScopedCurrentHal& operator=(const ScopedCurrentHal&) = delete;

private:
    Hal* previous_;
};

}  // namespace tarnwick::hal

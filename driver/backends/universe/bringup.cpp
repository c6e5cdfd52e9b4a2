// Bring-up of the bridge: finding the chip, placing its registers and the VME
// access map in PCI memory, claiming resources and the board extras.

#include <algorithm>
#include <array>

#include "driver/backends/common/address_space_scan.h"
#include "driver/backends/common/io_registers.h"
#include "driver/backends/common/pci_header_text.h"
#include "driver/backends/common/pci_search.h"
#include "driver/backends/common/reporter_sink.h"
#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_model_row.h"
#include "driver/backends/universe/backend.h"
#include "driver/backends/universe/field_table.h"
#include "driver/config/parameters.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"

namespace tarnwick::backends::universe {
namespace {

using hal::PartialDescriptor;
using hal::ResourceType;
using hal::ShareDisposition;
using platform::STATUS_INSUFFICIENT_RESOURCES;
using platform::STATUS_SUCCESS;

constexpr std::uint16_t kTundraVendor = 0x10E3;
constexpr std::uint16_t kVmicVendor = 0x114A;
constexpr std::uint16_t kBridgeVendor = 0x1011;
constexpr std::uint16_t kBridgeDevice = 0x0021;
constexpr std::string_view kSlotOwner = "TarnwickSlot";

// Rounds v up to the next multiple of a; a value that is already a multiple stays as it is.
// 12345678h with a step of 100000h becomes 12400000h. The step must not be zero, and it need not
// be a power of two because the rounding divides.
std::uint64_t align_up(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

// Registers of the chip reached through its I/O BAR (the first chip on the
// board that wires it so): each access turns the chip's I/O decoding on
// through configuration mechanism 1 and off again.
class PortRegisters final : public RegisterHardware {
public:
    // address_ is the mechanism 1 address of the chip's command register: enable bit, bus, device,
    // function 0, register 04h. Bus 0, device 9 gives 80004804h. It never changes, so enable() and
    // restore() share it; port_base is the I/O BAR with its flag bits already cleared.
    PortRegisters(hal::Hal& hal, std::uint32_t bus, std::uint32_t device, std::uint32_t port_base)
        : hal_(hal), address_(0x80000000u | bus << 16 | device << 11 | 0x04), base_(port_base) {}
    // The value is fetched while decoding is on and handed back only after restore(), so no read
    // leaves the chip answering in I/O space.
    std::uint32_t read_register(std::uint32_t offset) override {
        const std::uint32_t saved = enable();
        const std::uint32_t v = hal_.read_port_ulong(base_ + offset);
        restore(saved);
        return v;
    }
    void write_register(std::uint32_t offset, std::uint32_t value) override {
        const std::uint32_t saved = enable();
        hal_.write_port_ulong(base_ + offset, value);
        restore(saved);
    }

private:
    // Returns the command word as it was, for restore() to take bit 0 from. Only the low 16 bits
    // are kept: the upper half is the PCI status register, whose bits clear when a one is written,
    // so the write back must carry zeros there.
    std::uint32_t enable() {
        hal_.write_port_ulong(0xCF8, address_);
        const std::uint32_t command = hal_.read_port_ulong(0xCFC) & 0xFFFF;
        hal_.write_port_ulong(0xCF8, address_);
        hal_.write_port_ulong(0xCFC, command | 1);
        return command;
    }
    // Turns I/O decoding back to what it was, keeping whatever else the
    // access itself changed in the command register (a write of PCI_CSR).
    void restore(std::uint32_t before) {
        hal_.write_port_ulong(0xCF8, address_);
        // The command word is read again rather than written back from the saved copy, because the
        // access may have been a write to that very register. If it read 0006h before and the
        // access left 0147h, the result is 0146h: the new bits stay and only the I/O bit returns
        // to its old state.
        const std::uint32_t now = hal_.read_port_ulong(0xCFC) & 0xFFFF;
        hal_.write_port_ulong(0xCF8, address_);
        hal_.write_port_ulong(0xCFC, (now & ~1u) | (before & 1u));
    }
    hal::Hal& hal_;
    std::uint32_t address_;
    std::uint32_t base_;
};

// Reads function 0 of the device, like the two writers below; a device with its registers at
// another function needs a direct HAL call. The result is empty when the read fails, and callers
// either give up or substitute 0.
std::optional<std::uint32_t> config32(hal::Hal& hal, std::uint32_t bus, std::uint32_t device, std::uint32_t offset) {
    return hal.read_pci_config32(bus, hal::PciSlotNumber{device, 0}, offset);
}
bool set_config32(hal::Hal& hal, std::uint32_t bus, std::uint32_t device, std::uint32_t offset, std::uint32_t v) {
    return hal.write_pci_config32(bus, hal::PciSlotNumber{device, 0}, offset, v);
}
// Writes one byte and leaves its neighbours in the same configuration word alone. True only when
// the HAL reports that exactly one byte went out.
bool set_config8(hal::Hal& hal, std::uint32_t bus, std::uint32_t device, std::uint32_t offset, std::uint8_t v) {
    const std::array<std::uint8_t, 1> b{v};
    return hal.set_bus_data_by_offset(hal::BusDataType::pci_configuration, bus, hal::PciSlotNumber{device, 0}.value(),
                                      b, offset) == 1;
}

// Writes a configuration word, falling back to configuration mechanism 1.
void set_config_direct(hal::Hal& hal, std::uint32_t bus, std::uint32_t device, std::uint32_t offset, std::uint32_t v) {
    if (set_config32(hal, bus, device, offset, v)) return;
    hal.write_port_ulong(0xCF8, 0x80000000u | bus << 16 | device << 11 | (offset & 0xFC));
    hal.write_port_ulong(0xCFC, v);
}

NTSTATUS claim_resources(VendorContext& ctx, UniverseState& st, const std::optional<MemoryResource>& slave_ram) {
    hal::Hal& hal = *ctx.hal;
    hal::FullDescriptor main;
    main.interface_type = hal::InterfaceType::pci;
    main.bus_number = 0;
    const std::uint64_t map_start = st.fixed_layout ? kFixedMapBase : st.map_base;
    const std::uint64_t map_length = st.fixed_layout ? 4 * kFixedImageSize : kAccessMapSize;
    // A memory descriptor holds a 32-bit length: the access map is described
    // in pieces of at most 2 GB.
    for (std::uint64_t at = map_start; at < map_start + map_length;) {
        const std::uint64_t n = std::min<std::uint64_t>(map_start + map_length - at, 0x80000000u);
        main.partials.push_back(
            PartialDescriptor::memory(at, static_cast<std::uint32_t>(n), ShareDisposition::driver_exclusive));
        at += n;
    }
    hal::FullDescriptor chip_bus = main;
    chip_bus.bus_number = static_cast<std::int32_t>(st.pci_bus);
    chip_bus.partials.clear();
    hal::FullDescriptor& rest = st.pci_bus == 0 ? main : chip_bus;
    if (st.have_interrupt) {
        PartialDescriptor irq = st.interrupt;
        irq.share =
            (st.info->extras & kSharedInterrupt) ? ShareDisposition::shared : ShareDisposition::driver_exclusive;
        rest.partials.push_back(irq);
    }
    for (const auto& d : st.other_resources) rest.partials.push_back(d);
    if (!st.io_registers)
        rest.partials.push_back(
            PartialDescriptor::memory(st.register_base, kRegisterBlockBytes, ShareDisposition::driver_exclusive));
    if (slave_ram)
        rest.partials.push_back(PartialDescriptor::memory(
            slave_ram->start, static_cast<std::uint32_t>(slave_ram->length), ShareDisposition::driver_exclusive));
    auto add_ports = [&](std::uint32_t port, std::uint32_t length, const char* failure) {
        hal::AddressSpace space = hal::AddressSpace::io;
        std::uint64_t translated = 0;
        if (!hal.translate_bus_address(hal::InterfaceType::isa, 0, port, space, translated)) {
            if (failure) TW_BACKEND_REPORT(ctx, kError, "%s", failure);
            return failure == nullptr;
        }
        rest.partials.push_back(PartialDescriptor::port(translated, length, ShareDisposition::driver_exclusive));
        return true;
    };
    const unsigned x = st.info->extras;
    if (x & kXycomPorts) {
        if (!add_ports(0x218, 2, "Xycom655 Temp/Abort HalTranslateBusAddress failed"))
            return STATUS_INSUFFICIENT_RESOURCES;
        rest.partials.push_back(PartialDescriptor::interrupt(10, 10, 0xFFFFFFFFu, ShareDisposition::driver_exclusive,
                                                             hal::kInterruptLatched));
    }
    if (x & (kLdgPorts | kSbsPorts)) {
        if (!add_ports(0x2A0, (x & kSbsPorts) ? 5 : 4, "Logical Design Group Temp/Abort HalTranslateBusAddress failed"))
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (x & kConcurrentPorts) add_ports(0x210, 8, nullptr);
    if ((x & (kVmicSwapFixed | kVmicSwapBar)) && st.vmic_swap_address)
        rest.partials.push_back(
            PartialDescriptor::memory(st.vmic_swap_address, 12, ShareDisposition::driver_exclusive));
    if (x & kVmicBridge) {
        rest.partials.push_back(
            PartialDescriptor::memory(st.vmic_system_address, 16, ShareDisposition::driver_exclusive));
        rest.partials.push_back(
            PartialDescriptor::memory(st.vmic_mailbox_address, 15, ShareDisposition::driver_exclusive));
        rest.partials.push_back(
            PartialDescriptor::memory(st.vmic_aux_address, 107, ShareDisposition::driver_exclusive));
    }
    hal::ResourceList list;
    list.lists.push_back(std::move(main));
    if (st.pci_bus != 0) list.lists.push_back(std::move(chip_bus));
    if (!ctx.claims) return STATUS_SUCCESS;
    const ClaimResult r = ctx.claims->claim(list);
    if (r.conflict_detected) {
        TW_BACKEND_REPORT(ctx, kError, "Conflict with another driver detected reporting the list of resources");
        return platform::STATUS_CONFLICTING_ADDRESSES;
    }
    if (!platform::NT_SUCCESS(r.status)) {
        TW_BACKEND_REPORT(ctx, kError, "Error %xh reporting the list of resources.", r.status);
        return r.status;
    }
    return STATUS_SUCCESS;
}

// A bridge window word: base address bits 31..20 in bits 15..4, limit
// address bits 31..20 in bits 31..20.  A base above its limit is closed.
struct BridgeWindow {
    std::uint64_t base = 0, limit = 0;
    bool open() const { return base <= limit; }
    // The limit gets its low 20 bits filled with ones because a window covers whole megabytes.
    // DFF0D000h decodes to D0000000h..DFFFFFFFh, and encode() turns that back into DFF0D000h.
    // 0000FFF0h gives base FFF00000h above limit FFFFFh, so open() is false.
    static BridgeWindow decode(std::uint32_t word) {
        return {static_cast<std::uint64_t>(word & 0xFFF0) << 16,
                static_cast<std::uint64_t>(word >> 20) << 20 | 0xFFFFF};
    }
    // Address bits below 1 MB are dropped, so a base not on a megabyte boundary is rounded down
    // and a limit reaches to the end of its megabyte.
    std::uint32_t encode() const {
        return static_cast<std::uint32_t>((base >> 16) & 0xFFF0) | static_cast<std::uint32_t>(limit >> 20) << 20;
    }
};

// Programs the PCI-to-PCI bridge in front of a chip that is not on bus 0:
// its windows must pass the register block and the whole access map.
void program_bridge(VendorContext& ctx, UniverseState& st) {
    hal::Hal& hal = *ctx.hal;
    for (std::uint32_t dev = 0; dev < 32; ++dev) {
        const auto id = config32(hal, 0, dev, 0);
        if (!id || *id != (std::uint32_t{kBridgeDevice} << 16 | kBridgeVendor)) continue;
        const auto buses = config32(hal, 0, dev, 0x18);
        if (!buses || ((*buses >> 8) & 0xFF) != st.pci_bus) continue;
        const std::uint32_t misc = config32(hal, 0, dev, 0x0C).value_or(0);
        set_config_direct(hal, 0, dev, 0x0C, (misc & ~0xFFu) | 8);  // cache line size
        const std::uint32_t old24 = config32(hal, 0, dev, 0x24).value_or(0);
        const std::uint32_t old20 = config32(hal, 0, dev, 0x20).value_or(0);
        TW_BACKEND_REPORT(ctx, kWarning, "old 0x24 %lxh", old24);
        TW_BACKEND_REPORT(ctx, kWarning, "old 0x20 %lxh", old20);
        const std::uint64_t map_end = st.map_base + kAccessMapSize;
        if (st.register_base < st.map_base)
            TW_BACKEND_REPORT(ctx, kError, "Universe base address must be higher than %lxh when using PCI bridges.",
                              map_end);
        const BridgeWindow old_memory = BridgeWindow::decode(old20), old_prefetch = BridgeWindow::decode(old24);
        BridgeWindow memory;
        memory.base = std::min<std::uint64_t>(align_up(map_end, 0x100000), st.register_base & ~0xFFFFFull);
        memory.limit = align_up(st.register_base + 0x10000, 0x100000) - 1;
        if (old_memory.open()) memory.limit = std::max(memory.limit, old_memory.limit);
        BridgeWindow prefetch;
        prefetch.base = old_prefetch.open() ? std::min(old_prefetch.base, st.map_base) : st.map_base;
        prefetch.limit = map_end - 1;
        set_config_direct(hal, 0, dev, 0x20, memory.encode());
        set_config_direct(hal, 0, dev, 0x24, prefetch.encode());
        TW_BACKEND_REPORT(ctx, kWarning, "New 0x20 %lxh", config32(hal, 0, dev, 0x20).value_or(0));
        TW_BACKEND_REPORT(ctx, kWarning, "New 0x24 %lxh", config32(hal, 0, dev, 0x24).value_or(0));
        const std::uint32_t cmd = config32(hal, 0, dev, 0x04).value_or(0);
        set_config_direct(hal, 0, dev, 0x04, (cmd & 0xFFFF) | 0x6);  // memory space, bus master
        return;
    }
}

// Runs the numbered steps below. STATUS_REPARSE means that ctx.row now names another board and
// that the state behind st is destroyed; any other failure leaves the state object in place.
NTSTATUS bring_up(VendorContext& ctx, const VendorInitArgs& args, UniverseState& st);

}  // namespace

// Creates a fresh state, ties it to the board's row of extras and runs bring_up(). A row, a HAL
// and a kernel are required, and a board code outside the table is refused before any hardware is
// touched.
NTSTATUS Vendor_Init(VendorContext& ctx, const VendorInitArgs& args) {
    if (!ctx.row || !ctx.hal || !ctx.kernel) return platform::STATUS_INVALID_PARAMETER;
    ctx.state = std::make_unique<UniverseState>();
    auto& st = *state_of(ctx);
    st.board = ctx.row->board_code;
    st.info = board_info(st.board);
    if (!st.info) return platform::STATUS_INVALID_PARAMETER;
    st.fixed_layout = (st.info->extras & kFixedLayout) != 0;
    st.information = ctx.row->information();
    const NTSTATUS status = bring_up(ctx, args, st);
    // This test must stay ahead of every use of st: on this path bring_up() has already destroyed
    // the object it refers to. The replacement row starts with a new state and does not come back
    // here, because only board 11 is ever replaced.
    if (status == platform::STATUS_REPARSE) {
        // The row was replaced (a first chip on a board that expects the
        // later one): bring up the replacement row instead.
        return ctx.row->ops->Vendor_Init(ctx, args);
    }
    // The address is set only after the bridge is up. If that fails, the finished bring-up is
    // undone and the load fails with that status.
    if (platform::NT_SUCCESS(status) && (st.info->extras & kEthernetAddress)) {
        const NTSTATUS nic = set_ethernet_address(ctx, args);
        if (!platform::NT_SUCCESS(nic)) Vendor_Shutdown(ctx);
        return nic;
    }
    return status;
}

namespace {

// The bring-up in its steps.  Each step returns STATUS_SUCCESS or the
// failure that ends the load (after saying why); from the resource claims
// on, a failure gives back everything through Vendor_Shutdown.
class BringUp {
public:
    BringUp(VendorContext& ctx, const VendorInitArgs& args, UniverseState& st)
        : ctx_(ctx), args_(args), st_(st), hal_(*ctx.hal), extras_(st.info->extras) {}

    NTSTATUS run() {
        for (auto step :
             {&BringUp::place_access_map, &BringUp::find_vmic_bridge, &BringUp::find_chip, &BringUp::find_vmic_swap,
              &BringUp::find_register_resources, &BringUp::place_register_block}) {
            if (const NTSTATUS s = (this->*step)(); s != STATUS_SUCCESS) return s;
        }
        if (const NTSTATUS s = claim_resources(ctx_, st_, args_.slave_ram); !platform::NT_SUCCESS(s)) return s;
        for (auto step : {&BringUp::enable_register_block, &BringUp::map_register_blocks, &BringUp::check_chip,
                          &BringUp::take_ownership, &BringUp::map_master_window}) {
            if (const NTSTATUS s = (this->*step)(); s != STATUS_SUCCESS) {
                Vendor_Shutdown(ctx_);
                return s;
            }
        }
        set_board_outputs();
        return STATUS_SUCCESS;
    }

private:
    // The access map: below 4 GB, at or above 10000000h and aligned for the
    // special slave image, inside the largest free range.
    NTSTATUS place_access_map() {
        FreeRange range;
        const NTSTATUS scan = largest_free_range(ctx_.kernel->registry(), true, range,
                                                 ctx_.reporter ? reporter_sink(*ctx_.reporter) : ReportSink{});
        if (!platform::NT_SUCCESS(scan)) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't scan resource map in registry for memory used (%x).", scan);
            return scan;
        }
        if (st_.fixed_layout) {
            st_.map_base = kFixedMapBase;
            return STATUS_SUCCESS;
        }
        const std::uint64_t c = std::max(align_up(range.first, kSlsiAlignment), kLowestMapBase);
        if ((range.first == 0 && range.last == 0) || c + kAccessMapSize - 1 > range.last ||
            c + kAccessMapSize > 0x100000000ull) {
            TW_BACKEND_REPORT(ctx_, kError, "No free memory to locate VME access map?");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        st_.map_base = c;
        return STATUS_SUCCESS;
    }

    // The VMIC companion bridge's regions.
    NTSTATUS find_vmic_bridge() {
        if (!(extras_ & kVmicBridge)) return STATUS_SUCCESS;
        const auto at = find_pci_device(hal_, kVmicVendor, 0x0001);
        if (!at) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't find the VMIC bridge, searched PCI bus 0..2, slots 1..20.");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        const auto aux = config32(hal_, at->bus, at->device, 0x10);
        const auto sys = config32(hal_, at->bus, at->device, 0x18);
        const auto mbox = config32(hal_, at->bus, at->device, 0x30);
        if (!aux || !sys || !mbox) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't read the VMIC mailbox, system base or aux functions PCI space.");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        st_.vmic_aux_address = *aux & ~0xFu;
        st_.vmic_system_address = *sys & ~0xFu;
        st_.vmic_mailbox_address = *mbox & ~0xFu;
        return STATUS_SUCCESS;
    }

    // The chip and its revision.  A board that expects the later chip but
    // carries the first one runs as the row made for the first chip
    // (STATUS_REPARSE: the row was replaced).
    NTSTATUS find_chip() {
        const auto chip = find_pci_device(hal_, kTundraVendor, 0x0000);
        if (!chip) {
            TW_BACKEND_REPORT(
                ctx_, kError,
                "Couldn't find the Tundra/Newbridge Universe Chip ID, searched PCI bus 0..2, slots 1..20.");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        chip_ = *chip;
        st_.pci_bus = chip_.bus;
        st_.pci_device = chip_.device;
        const auto class_word = config32(hal_, chip_.bus, chip_.device, 0x08);
        if (!class_word) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't find the Tundra/Newbridge Universe Chip Revision ID");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        st_.revision = static_cast<std::uint8_t>(*class_word & 0xFF);
        if (st_.revision > 2) {
            TW_BACKEND_REPORT(ctx_, kError, "WARNING: Unsupported Universe Chip Revision: %xh", st_.revision);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        st_.slave_window_count = st_.revision == 0 ? 4 : 8;
        if (st_.board == 11 && st_.revision == 0) {
            TW_BACKEND_REPORT(ctx_, kError, "Expected Nanuk, found Cheetah. Nanuk=Universe II, Cheetah=Universe I");
            TW_BACKEND_REPORT(ctx_, kWarning, "Expected Nanuk, found Cheetah. Nanuk=Universe II, Cheetah=Universe I");
            const CpuModelRow* other = ctx_.find_row ? ctx_.find_row(u"CDCCHP5") : nullptr;
            if (!other) return STATUS_INSUFFICIENT_RESOURCES;
            ctx_.row = other;
            ctx_.state.reset();
            return platform::STATUS_REPARSE;
        }
        return STATUS_SUCCESS;
    }

    // The VMIC swap registers.
    NTSTATUS find_vmic_swap() {
        if (extras_ & kVmicSwapFixed) st_.vmic_swap_address = 0xD800E;
        if (!(extras_ & kVmicSwapBar)) return STATUS_SUCCESS;
        const auto at = find_pci_vendor(hal_, kVmicVendor);
        if (!at) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't find the VMIC BAR0 Address, searched PCI bus 0..2, slots 1..20.");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        const auto bar = hal_.read_pci_config32(at->bus, hal::PciSlotNumber{at->device, at->function}, 0x10);
        if (!bar) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't find the VMIC BAR0 address");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        st_.vmic_swap_address = *bar & ~0xFu;
        const auto word20 = config32(hal_, 0, 30, 0x20);
        if (word20)
            set_config32(hal_, 0, 30, 0x20,
                         (*word20 & 0xFFFF0000u) | static_cast<std::uint32_t>((st_.map_base >> 16) & 0xFFFF));
        return STATUS_SUCCESS;
    }

    // Slot resources, or the configuration header on boards that manage
    // without them: the register block's address and the interrupt line.
    NTSTATUS find_register_resources() {
        hal::ResourceList assigned;
        const hal::ResourceOwner owner{"OtherDrivers", std::string(kSlotOwner)};
        const NTSTATUS assign = hal_.assign_slot_resources(owner, hal::InterfaceType::pci, chip_.bus,
                                                           hal::PciSlotNumber{chip_.device, 0}.value(), assigned);
        if (!platform::NT_SUCCESS(assign) && !(extras_ & kNoAssignNeeded)) {
            TW_BACKEND_REPORT(ctx_, kError, "Resource assign failed %xh", assign);
            return assign;
        }
        // The row that reaches the registers through I/O space does so only
        // where the chip's BAR0 really decodes I/O; a chip with its
        // registers in memory is run through memory like every other.
        io_registers_ =
            (extras_ & kIoRegisters) && (config32(hal_, chip_.bus, chip_.device, 0x10).value_or(0) & 1) != 0;
        st_.io_registers = io_registers_;
        if (!platform::NT_SUCCESS(assign) || io_registers_) {
            const auto line = config32(hal_, chip_.bus, chip_.device, 0x3C);
            const auto bar0 = config32(hal_, chip_.bus, chip_.device, 0x10);
            if (line) {
                const std::uint32_t level = st_.info->forced_line.value_or(*line & 0xFF);
                st_.interrupt = PartialDescriptor::interrupt(
                    level, level, 0xFFFFFFFFu, ShareDisposition::driver_exclusive, hal::kInterruptLevelSensitive);
                st_.have_interrupt = true;
            }
            if (bar0)
                assigned_base_ = io_registers_ ? (*bar0 & ~0x3ull) : std::max<std::uint64_t>(*bar0 & ~0x1ull, 0xD0000);
        } else {
            for (const auto& full : assigned.lists)
                for (const auto& d : full.partials) {
                    if (d.type == ResourceType::interrupt && !st_.have_interrupt) {
                        st_.interrupt = d;
                        if (st_.info->forced_line) st_.interrupt.level = st_.interrupt.vector = *st_.info->forced_line;
                        st_.have_interrupt = true;
                    } else if (d.type == ResourceType::memory && !assigned_base_ &&
                               (d.length == 0x10000 || d.length == 0x1000)) {
                        assigned_base_ = d.start;
                    } else {
                        st_.other_resources.push_back(d);
                    }
                }
        }
        st_.io_bar_assigned = io_registers_;
        for (const auto& d : st_.other_resources)
            if (d.type == ResourceType::port) st_.io_bar_assigned = true;
        if (hal_.resource_map()) hal_.resource_map()->remove_driver(owner.driver_class, owner.driver_name);
        if (!assigned_base_) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't find Universe PCI base address.");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        if (!st_.have_interrupt) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't find Universe PCI interrupt.");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::array<std::uint8_t, 256> header{};
        if (hal_.get_bus_data_by_offset(hal::BusDataType::pci_configuration, chip_.bus,
                                        hal::PciSlotNumber{chip_.device, 0}.value(), header, 0) != header.size()) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't read Tundra/Newbridge config space.");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        st_.information.pci_bus = chip_.bus;
        st_.information.pci_slot = chip_.device;
        return STATUS_SUCCESS;
    }

    // The register block goes where the Base_Address setting asks (the chip
    // is moved there; 0 keeps it where it was assigned) and must not overlap
    // the access map.
    NTSTATUS place_register_block() {
        const std::uint64_t above_map = st_.map_base + kAccessMapSize;
        st_.register_base = *assigned_base_;
        if (io_registers_) return STATUS_SUCCESS;
        if (ctx_.parameters && ctx_.parameters->Base_Address) st_.register_base = ctx_.parameters->Base_Address;
        if (st_.fixed_layout) {
            if (st_.register_base >= 0x4000000 && st_.register_base <= 0x7FFFFFF) st_.register_base = 0x8000000;
        } else if (st_.register_base >= st_.map_base && st_.register_base < above_map) {
            st_.register_base = above_map;
        }
        if (st_.register_base & 0xFFF) st_.register_base = above_map;
        return STATUS_SUCCESS;
    }

    // The register BAR and the command register.
    NTSTATUS enable_register_block() {
        if (io_registers_) {
            // The images are in memory space whatever space the registers use.
            const std::uint32_t command = config32(hal_, chip_.bus, chip_.device, 0x04).value_or(0);
            set_config32(hal_, chip_.bus, chip_.device, 0x04, (command & 0xFFF8) | 6);
            return STATUS_SUCCESS;
        }
        if (!set_config32(hal_, chip_.bus, chip_.device, 0x10, static_cast<std::uint32_t>(st_.register_base))) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't set the Universe Register Base address.");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        const std::uint32_t command = config32(hal_, chip_.bus, chip_.device, 0x04).value_or(0);
        if ((command & 7) != 6 && !set_config32(hal_, chip_.bus, chip_.device, 0x04, (command & 0xFFF8) | 6)) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't enable Universe Memory map (CSR)");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return STATUS_SUCCESS;
    }

    // Register access, the board's own register blocks and the bridge in
    // front of a chip on another bus.
    NTSTATUS map_register_blocks() {
        if (io_registers_) {
            hardware_ = std::make_shared<PortRegisters>(hal_, chip_.bus, chip_.device,
                                                        static_cast<std::uint32_t>(st_.register_base));
        } else {
            st_.registers = hal_.map_io_space(st_.register_base, kRegisterBlockBytes, hal::CacheType::non_cached);
            if (!st_.registers) {
                TW_BACKEND_REPORT(ctx_, kError, "Couldn't map Universe registers into kernel space");
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            hardware_ = std::make_shared<IoRegisters>(st_.registers->base());
        }
        if (extras_ & (kVmicSwapFixed | kVmicSwapBar)) {
            st_.vmic_swap = hal_.map_io_space(st_.vmic_swap_address, 10, hal::CacheType::non_cached);
            if (!st_.vmic_swap) {
                TW_BACKEND_REPORT(ctx_, kError, "Couldn't map VMIC swapping registers into kernel space");
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            const auto b = st_.vmic_swap->at(1);
            hal::write_register_uchar(b, static_cast<std::uint8_t>(hal::read_register_uchar(b) | 0x0C));
        }
        if (extras_ & kVmicBridge) {
            st_.vmic_system_base = hal_.map_io_space(st_.vmic_system_address, 16, hal::CacheType::non_cached);
            st_.vmic_mailbox = hal_.map_io_space(st_.vmic_mailbox_address, 15, hal::CacheType::non_cached);
            st_.vmic_aux = hal_.map_io_space(st_.vmic_aux_address, 107, hal::CacheType::non_cached);
            if (!st_.vmic_system_base || !st_.vmic_mailbox || !st_.vmic_aux) {
                TW_BACKEND_REPORT(ctx_, kError, "Couldn't map special VMIC VME registers into kernel space");
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            const auto w0 = st_.vmic_system_base->base();
            hal::write_register_ulong(w0, (hal::read_register_ulong(w0) & ~0x7FFu) | 0x800u);
        }
        if (st_.pci_bus != 0) program_bridge(ctx_, st_);
        return STATUS_SUCCESS;
    }

    // The register image, and checks that the chip is the one found and
    // sits where it was put.
    NTSTATUS check_chip() {
        st_.table = &universe_field_table();
        st_.instance = st_.engine.create_instance(universe_field_table(), hardware_);
        st_.hardware = hardware_;
        if (st_.instance == 0) {
            TW_BACKEND_REPORT(ctx_, kError, "Universe initialization failed");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        for (std::uint32_t f = 1; f <= kFieldCount; ++f) {
            const FieldDef* d = universe_field_table().field(f);
            if (d->kind == FieldKind::ReadWrite || d->kind == FieldKind::ReadOnly)
                st_.engine.read_field(st_.instance, f);
        }
        if (st_.read(PCI_CLASS_RID) != st_.revision) {
            TW_BACKEND_REPORT(ctx_, kError, "Universe initialization failed (revision check)");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        if (io_registers_) return STATUS_SUCCESS;
        if (st_.read(PCI_BS0_SPACE)) {
            if (st_.revision == 0) {
                TW_BACKEND_REPORT(ctx_, kError, "Universe chip wrongly wired to IO space!");
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            if (st_.read(PCI_BS1_SPACE)) {
                TW_BACKEND_REPORT(ctx_, kError, "Universe chip wrongly wired to IO space! (2)");
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
        const std::uint64_t mask = st_.revision == 0 ? 0xFFFF0000u : 0xFFFFF000u;
        const std::uint64_t is = (static_cast<std::uint64_t>(st_.read(PCI_BS0_BS)) << 12) & mask;
        if (is != (st_.register_base & mask)) {
            TW_BACKEND_REPORT(ctx_, kError, "Error moving Universe chip, wanted %lx, is %lx", st_.register_base, is);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return STATUS_SUCCESS;
    }

    // Owned from here on: the settings, the SBS board's BIOS signature, the
    // driver's defaults and the model information record.
    NTSTATUS take_ownership() {
        st_.owned = true;
        const std::uint32_t pci64 = parameter(ctx_, &driver::Parameters::PCI64);
        if (pci64 != driver::kNotSet) {
            st_.pci64 = static_cast<std::int32_t>(pci64) < 0 ? st_.read(DCTL_LD64EN) != 0 : pci64 != 0;
        }
        st_.report_parity = parameter(ctx_, &driver::Parameters::REPORTPCIPARITYERRS) != 0;
        if (extras_ & kSbsPorts) {
            if (auto bios = hal_.map_io_space(0xF0000, 0x10000, hal::CacheType::non_cached)) {
                if (hal::read_register_ushort(bios->base()) == 0x3556) {
                    set_config8(hal_, 0, 4, 0x3C, 15);
                    set_config8(hal_, 0, 2, 0x4D, 15);
                    st_.v5_bios = true;
                }
            }
        }
        reset_to_defaults(ctx_, st_, false);
        if (st_.pci64) st_.write(DCTL_LD64EN, *st_.pci64 ? 1 : 0);
        fill_information();
        return STATUS_SUCCESS;
    }

    void fill_information() {
        SystemInformation& info = st_.information;
        info.pci_vendor = st_.read(PCI_ID_VID);
        info.pci_device = st_.read(PCI_ID_DID);
        info.devsel_timing = st_.read(PCI_CSR_DEVSEL);
        info.pci_abilities = pci_abilities_text(
            {st_.read(PCI_CSR_TFBBC), st_.read(PCI_CSR_MFBBC), st_.read(PCI_CSR_SERR_EN), st_.read(PCI_CSR_WAIT),
             st_.read(PCI_CSR_PERESP), st_.read(PCI_CSR_VGAPS), st_.read(PCI_CSR_MWI_EN), st_.read(PCI_CSR_SC),
             st_.read(PCI_CSR_BM), st_.read(PCI_CSR_MS), st_.read(PCI_CSR_IOS)});
        info.pci_class =
            pci_class_text({st_.read(PCI_CLASS_BASE), st_.read(PCI_CLASS_SUB), st_.read(PCI_CLASS_PROG),
                            st_.read(PCI_CLASS_RID), st_.read(PCI_MISC0_LTIMER), st_.read(PCI_MISC1_MIN_GNT)});
    }

    // The kernel view of segment 0 for file transfers, and the DMA buffer.
    NTSTATUS map_master_window() {
        st_.master_window = hal_.map_io_space(st_.segments[0].pci_base, kMasterWindowBytes, hal::CacheType::non_cached);
        if (!st_.master_window) {
            TW_BACKEND_REPORT(ctx_, kError,
                              "Couldn't map %xh bytes of master mode space into kernel space (not enough PTEs?)",
                              static_cast<std::uint32_t>(kMasterWindowBytes));
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        hal::DeviceDescription dd;
        dd.bus_number = st_.pci_bus;
        dd.maximum_length = 0x10000;
        std::uint32_t map_registers = 0;
        st_.dma_adapter = hal_.get_adapter(dd, map_registers);
        if (st_.dma_adapter) st_.dma_buffer = st_.dma_adapter->allocate_common_buffer(0x10000, false);
        return STATUS_SUCCESS;
    }

    // SYSFAIL released, the lamps and the reset wiring.
    void set_board_outputs() {
        st_.write(VCSR_CLR_SYSFAIL_CLR, 1);
        Vendor_Control(ctx_, VC_FAIL_LAMP_SET, 0, nullptr);
        Vendor_Control(ctx_, VC_PASS_LAMP_SET, 1, nullptr);
        const auto reset_choice = [](std::uint32_t v) { return v != driver::kNotSet && v != 0 ? 2u : 1u; };
        Vendor_Control(ctx_, VC_LOCAL_RESET, reset_choice(parameter(ctx_, &driver::Parameters::VMEDOESLCLRESET)),
                       nullptr);
        Vendor_Control(ctx_, VC_PANEL_RESET, reset_choice(parameter(ctx_, &driver::Parameters::PANELRESETDOESSYSRESET)),
                       nullptr);
    }

    VendorContext& ctx_;
    const VendorInitArgs& args_;
    UniverseState& st_;
    hal::Hal& hal_;
    const unsigned extras_;
    PciSlot chip_{};
    bool io_registers_ = false;
    std::optional<std::uint64_t> assigned_base_;
    std::shared_ptr<RegisterHardware> hardware_;
};

NTSTATUS bring_up(VendorContext& ctx, const VendorInitArgs& args, UniverseState& st) {
    return BringUp(ctx, args, st).run();
}

}  // namespace

void Vendor_Shutdown(VendorContext& ctx) {
    UniverseState* st = state_of(ctx);
    if (!st) return;
    stop_status_poll(*st);
    if (st->holdoff_timer) st->holdoff_timer->cancel();
    if (st->owned && st->instance) reset_to_defaults(ctx, *st, true);
    st->owned = false;
    if (st->instance) st->engine.destroy_instance(st->instance);
    st->instance = 0;
    st->masters.clear();
    st->master_window.reset();
    st->registers.reset();
    st->vmic_swap.reset();
    st->vmic_system_base.reset();
    st->vmic_mailbox.reset();
    st->vmic_aux.reset();
    st->dma_buffer.reset();
    st->dma_adapter.reset();
    if (ctx.release_claims)
        ctx.release_claims();
    else if (ctx.claims)
        ctx.claims->release();
}

// Counts the open, checks the PCI status once under the lock, and then restarts what was at rest:
// held-off event sources and the periodic poll. The lock is released before those two calls.
// Without a state there is nothing to do, and the open succeeds.
NTSTATUS Vendor_First_Open(VendorContext& ctx) {
    UniverseState* st = state_of(ctx);
    if (!st) return STATUS_SUCCESS;
    ++st->opens_seen;
    {
        std::lock_guard guard(st->lock);
        pci_status_poll(ctx, *st);
    }
    if (st->owned) {
        reenable_held_off(ctx, *st);
        start_status_poll(ctx, *st);
    }
    return STATUS_SUCCESS;
}

void Vendor_Last_Close(VendorContext& ctx) {
    UniverseState* st = state_of(ctx);
    if (!st) return;
    // The count is tested before it is lowered, so a close without a matching open cannot wrap it.
    // The poll stops when the count reaches zero, ahead of the reset to defaults.
    if (st->opens_seen && --st->opens_seen == 0) stop_status_poll(*st);
    if (st->owned) reset_to_defaults(ctx, *st, false);
}

}  // namespace tarnwick::backends::universe

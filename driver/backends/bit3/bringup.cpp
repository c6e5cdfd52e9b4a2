// Bring-up and shutdown of the adapter: finding its PCI card, the slot
// resources and their claim, the register access, the map registers and
// the file I/O page, the adapter check and the status timer.

#include "driver/backends/bit3/backend.h"
#include "driver/backends/common/pci_header_text.h"
#include "driver/backends/common/pci_search.h"
#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_model_row.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"

#include <thread>

namespace tarnwick::backends::bit3 {
namespace {

using hal::PartialDescriptor;
using hal::ResourceType;
using hal::ShareDisposition;
using platform::STATUS_ADAPTER_HARDWARE_ERROR;
using platform::STATUS_INSUFFICIENT_RESOURCES;
using platform::STATUS_SUCCESS;

constexpr std::string_view kSlotOwner = "TarnwickSlot";

class BringUp {
public:
    BringUp(VendorContext& ctx, const VendorInitArgs& args, Bit3State& st)
        : ctx_(ctx), args_(args), st_(st), hal_(*ctx.hal) {}

    NTSTATUS run() {
        for (auto step : {&BringUp::find_card, &BringUp::assign_resources, &BringUp::claim_resources,
                          &BringUp::map_regions, &BringUp::check, &BringUp::settings}) {
            const NTSTATUS s = (this->*step)();
            if (!platform::NT_SUCCESS(s)) return s;
        }
        return STATUS_SUCCESS;
    }

private:
    NTSTATUS fail(const char* message) {
        TW_BACKEND_REPORT(ctx_, kError, "%s", message);
        return STATUS_ADAPTER_HARDWARE_ERROR;
    }

    NTSTATUS find_card() {
        const auto card = find_pci_device(hal_, kVendor, kDevice);
        if (!card)
            return fail(
                "Couldn't find the Bit3 PCI/VME Bridge Vendor 108a, Device ID 1, searched PCI bus 0..2, slots 1..20.");
        st_.pci_bus = card->bus;
        st_.pci_device = card->device;
        return STATUS_SUCCESS;
    }

    // The slot assignment gives the I/O registers, the map registers, the
    // window and the interrupt; the card then belongs to the claim below.
    NTSTATUS assign_resources() {
        hal::ResourceList assigned;
        const hal::ResourceOwner owner{"OtherDrivers", std::string(kSlotOwner)};
        if (!platform::NT_SUCCESS(hal_.assign_slot_resources(owner, hal::InterfaceType::pci, st_.pci_bus,
                                                             hal::PciSlotNumber{st_.pci_device, 0}.value(), assigned)))
            return fail("Couldn't assign BIT3 or VME related resources to Tarnwick.");
        st_.instance = st_.engine.create_instance(bit3_field_table(), nullptr);
        if (!st_.instance) return fail("Bit3 initialization failed");
        bool have_interrupt = false;
        std::optional<std::uint64_t> io;
        for (const auto& full : assigned.lists)
            for (const auto& d : full.partials) {
                if (d.type == ResourceType::port && !io) io = d.start;
                if (d.type == ResourceType::memory && d.length == kMapBytes) st_.map_base = d.start;
                if (d.type == ResourceType::memory && d.length == kWindowBytes) st_.window_base = d.start;
                if (d.type == ResourceType::interrupt && !have_interrupt) {
                    st_.interrupt = d;
                    have_interrupt = true;
                }
            }
        const std::uint32_t bar0 = hal_.read_pci_config32(st_.pci_bus, {st_.pci_device, 0}, 0x10).value_or(0);
        if (!io || !(bar0 & 1)) return fail("Bit3 I/O registers must be in the I/O space");
        hal::AddressSpace space = hal::AddressSpace::io;
        std::uint64_t port = 0;
        if (!hal_.translate_bus_address(hal::InterfaceType::pci, st_.pci_bus, *io, space, port) ||
            space != hal::AddressSpace::io)
            return fail("Bit3 I/O address translation failed");
        st_.io_port = static_cast<std::uint32_t>(port);
        // The register image again, now with the way to the registers.
        st_.engine.destroy_instance(st_.instance);
        st_.instance = st_.engine.create_instance(bit3_field_table(),
                                                  adapter_registers(hal_, st_.pci_bus, st_.pci_device, st_.io_port));
        if (!have_interrupt) return fail("Bit3 I/O missing interrupt assignment.");
        if (hal_.resource_map() &&
            !platform::NT_SUCCESS(hal_.resource_map()->remove_driver(owner.driver_class, owner.driver_name)))
            return fail("Couldn't de-assign Bit3 VME related resources from Tarnwick.");
        if (!st_.map_base || !st_.window_base)
            return fail("Couldn't assign BIT3 or VME related resources to Tarnwick.");
        return STATUS_SUCCESS;
    }

    NTSTATUS claim_resources() {
        hal::FullDescriptor full;
        full.interface_type = hal::InterfaceType::pci;
        full.bus_number = static_cast<std::int32_t>(st_.pci_bus);
        full.partials.push_back(PartialDescriptor::port(st_.io_port, kIoBytes, ShareDisposition::driver_exclusive));
        full.partials.push_back(PartialDescriptor::memory(st_.map_base, kMapBytes, ShareDisposition::driver_exclusive));
        full.partials.push_back(
            PartialDescriptor::memory(st_.window_base, kWindowBytes, ShareDisposition::driver_exclusive));
        PartialDescriptor irq = st_.interrupt;
        irq.share = ShareDisposition::driver_exclusive;
        full.partials.push_back(irq);
        if (args_.slave_ram)
            full.partials.push_back(PartialDescriptor::memory(args_.slave_ram->start,
                                                              static_cast<std::uint32_t>(args_.slave_ram->length),
                                                              ShareDisposition::driver_exclusive));
        hal::ResourceList list;
        list.lists.push_back(std::move(full));
        if (!ctx_.claims) return STATUS_SUCCESS;
        const ClaimResult r = ctx_.claims->claim(list);
        if (r.conflict_detected) {
            TW_BACKEND_REPORT(ctx_, kError, "Conflict with another driver detected reporting the list of resources");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        if (!platform::NT_SUCCESS(r.status)) {
            TW_BACKEND_REPORT(ctx_, kError, "Error reporting the list of resources.");
            return r.status;
        }
        st_.claimed = true;
        return STATUS_SUCCESS;
    }

    void fill_information() {
        SystemInformation& info = st_.information;
        info.pci_bus = st_.pci_bus;
        info.pci_slot = st_.pci_device;
        info.pci_vendor = st_.read(PCI_ID_VENDOR);
        info.pci_device = st_.read(PCI_ID_DEVICE);
        info.devsel_timing = st_.read(PCI_STAT_DEVSEL);
        info.pci_abilities = pci_abilities_text(
            {st_.read(PCI_STAT_FAST_B2B), st_.read(PCI_CMD_FAST_B2B), st_.read(PCI_CMD_SERR),
             st_.read(PCI_CMD_STEPPING), st_.read(PCI_CMD_PARITY), st_.read(PCI_CMD_VGA_SNOOP), st_.read(PCI_CMD_MWI),
             st_.read(PCI_CMD_SPECIAL), st_.read(PCI_CMD_MASTER), st_.read(PCI_CMD_MEMORY), st_.read(PCI_CMD_IO)});
        info.pci_class =
            pci_class_text({st_.read(PCI_CLASS_BASE), st_.read(PCI_CLASS_SUB), st_.read(PCI_CLASS_PROG_IF),
                            st_.read(PCI_CLASS_REVISION), st_.read(PCI_MISC_LATENCY), st_.read(PCI_MIN_GNT)});
    }

    // A region of memory space the card decodes, mapped for the accessors.
    std::unique_ptr<hal::IoSpace> map_region(std::uint64_t bus_address, std::uint32_t length,
                                             const char* translation_failed, const char* in_io_space,
                                             const char* map_failed) {
        hal::AddressSpace space = hal::AddressSpace::memory;
        std::uint64_t physical = 0;
        if (!hal_.translate_bus_address(hal::InterfaceType::pci, st_.pci_bus, bus_address, space, physical)) {
            TW_BACKEND_REPORT(ctx_, kError, "%s", translation_failed);
            return nullptr;
        }
        if (space != hal::AddressSpace::memory) {
            TW_BACKEND_REPORT(ctx_, kError, "%s", in_io_space);
            return nullptr;
        }
        auto view = hal_.map_io_space(physical, length, hal::CacheType::non_cached);
        if (!view) TW_BACKEND_REPORT(ctx_, kError, map_failed, length);
        return view;
    }

    NTSTATUS map_regions() {
        st_.map_view =
            map_region(st_.map_base, kMapBytes, "Bit3 I/O address map register space translation failed",
                       "Bit3 I/O address mapped into I/O space??",
                       "Couldn't map %xh bytes of Bit3 map register space into kernel space (not enough PTEs?)");
        if (!st_.map_view) return STATUS_ADAPTER_HARDWARE_ERROR;
        st_.file_page = map_region(
            st_.window_base + std::uint64_t{kFileIoRegister} * kPageBytes, kPageBytes,
            "Bit3 File I/O address map register space translation failed", "Bit3 I/O address mapped into I/O space??",
            "Couldn't map 4096 bytes of Bit3 map register space into kernel space (not enough PTEs?)");
        if (!st_.file_page) return STATUS_ADAPTER_HARDWARE_ERROR;
        return STATUS_SUCCESS;
    }

    // A missing PCI side fails the load; a VME side that is off or still in
    // its reset only leaves the link down for the status timer.
    NTSTATUS check() {
        const CheckResult r = check_adapter(ctx_, st_, kCheckFull, true);
        if (r == CheckResult::pci_side_missing) return STATUS_ADAPTER_HARDWARE_ERROR;
        {
            std::lock_guard guard(st_.link_lock);
            st_.link.down = r != CheckResult::ok;
        }
        start_status_timer(ctx_, st_);
        fill_information();  // with the defaults in force
        return STATUS_SUCCESS;
    }

    NTSTATUS settings() {
        if (ctx_.parameters && (ctx_.parameters->BERRTIMEOUT == 0 || ctx_.parameters->BERRTIMEOUT == 48))
            st_.berr_timeout = ctx_.parameters->BERRTIMEOUT;
        if (args_.registry_path.empty()) return fail("Couldn't allocate path memory");
        return read_settings(ctx_, args_.registry_path, st_.settings) ? STATUS_SUCCESS : STATUS_ADAPTER_HARDWARE_ERROR;
    }

    VendorContext& ctx_;
    const VendorInitArgs& args_;
    Bit3State& st_;
    hal::Hal& hal_;
};

}  // namespace

void Bit3State::write_map(unsigned index, std::uint32_t word) {
    if (index < kShadowed) shadow.set(index, word);
    if (map_view) hal::write_register_ulong(map_view->base() + std::uint64_t{index} * 4, word);
}

NTSTATUS Vendor_Init(VendorContext& ctx, const VendorInitArgs& args) {
    if (!ctx.row || !ctx.hal || !ctx.kernel) return platform::STATUS_INVALID_PARAMETER;
    ctx.state = std::make_unique<Bit3State>();
    Bit3State& st = *state_of(ctx);
    st.information = ctx.row->information();
    const NTSTATUS status = BringUp(ctx, args, st).run();
    if (!platform::NT_SUCCESS(status))
        Vendor_Shutdown(ctx);
    else
        st.live = true;
    return status;
}

void Vendor_Shutdown(VendorContext& ctx) {
    Bit3State* st = state_of(ctx);
    if (!st) return;
    if (st->status_timer) st->status_timer->cancel();
    if (st->status_dpc) st->status_dpc->remove();
    // The card stops interrupting, then a routine already running leaves.
    if (st->live.exchange(false)) {
        st->write(LOC_INT_CTRL_NORMAL_INT_EN, 0);
        st->write(LOC_INT_CTRL_ERROR_INT_EN, 0);
    }
    while (st->in_interrupt.load() != 0) std::this_thread::yield();
    std::lock_guard guard(st->lock);
    if (st->instance) st->engine.destroy_instance(st->instance);
    st->instance = 0;
    st->masters.clear();
    st->map_view.reset();
    st->file_page.reset();
    if (st->claimed) {
        if (ctx.release_claims)
            ctx.release_claims();
        else if (ctx.claims)
            ctx.claims->release();
        st->claimed = false;
    }
}

LineInfo Vendor_Interrupt_Info(VendorContext& ctx, unsigned index, InterruptLineInfo& line, std::uint8_t& sync_irql) {
    Bit3State* st = state_of(ctx);
    if (!st || !ctx.hal || index != 0 || !st->claimed) return LineInfo::no_more_lines;
    platform::KIRQL irql = 0;
    std::uint32_t affinity = 0;
    const std::uint32_t vector = ctx.hal->get_interrupt_vector(
        hal::InterfaceType::pci, st->pci_bus, st->interrupt.level, st->interrupt.vector, irql, affinity);
    if (vector == 0) return LineInfo::failed;
    line.vector = vector;
    line.irql = irql;
    line.shareable = 0;
    line.mode = (st->interrupt.flags & hal::kInterruptLatched) ? InterruptMode::Latched : InterruptMode::LevelSensitive;
    line.affinity = affinity;
    if (sync_irql < irql) sync_irql = irql;
    return LineInfo::described;
}

}  // namespace tarnwick::backends::bit3

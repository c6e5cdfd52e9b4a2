// Bring-up of the TSI148: finding the chip, placing the VME access map in
// PCI memory, claiming resources, checking the chip, and its interrupt
// line; shutdown and the open count.

#include <algorithm>
#include <array>
#include <cstdio>

#include "driver/backends/common/address_space_scan.h"
#include "driver/backends/common/pci_search.h"
#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_model_row.h"
#include "driver/backends/tsi148/backend.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"

namespace tarnwick::backends::tsi148 {
namespace {

using hal::PartialDescriptor;
using hal::ResourceType;
using hal::ShareDisposition;
using platform::STATUS_INSUFFICIENT_RESOURCES;
using platform::STATUS_SUCCESS;

constexpr std::uint16_t kTundraVendor = 0x10E3;
constexpr std::uint16_t kTsi148Device = 0x0148;
constexpr std::uint8_t kSupportedRevision = 1;
// The chip is looked for on more buses than the other bridges: it sits
// behind the board's PCI-X bridges.
constexpr PciSearchLimits kChipSearch{0, 10, 0, 20, 0};
constexpr std::string_view kSlotOwner = "TarnwickSlot";

// The text of a model record line: a printf format and its words.
std::string format_text(const char* format, std::initializer_list<std::uint32_t> values) {
    std::array<std::uint32_t, 11> v{};
    std::size_t i = 0;
    for (auto x : values)
        if (i < v.size()) v[i++] = x;
    char out[SystemInformation::kTextBytes * 2];
    std::snprintf(out, sizeof out, format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]);
    return out;
}

std::uint64_t align_up(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

// The bring-up in its steps.  Each returns STATUS_SUCCESS or the failure
// that ends the load (after saying why); from the mapped registers on, a
// failure gives everything back through Vendor_Shutdown.
class BringUp {
public:
    BringUp(VendorContext& ctx, const VendorInitArgs& args, Tsi148State& st)
        : ctx_(ctx), args_(args), st_(st), hal_(*ctx.hal) {}

    NTSTATUS run() {
        for (auto step : {&BringUp::find_chip, &BringUp::assign_resources, &BringUp::place_access_map,
                          &BringUp::take_resources, &BringUp::claim}) {
            if (const NTSTATUS s = (this->*step)(); s != STATUS_SUCCESS) return s;
        }
        for (auto step :
             {&BringUp::map_registers, &BringUp::check_chip, &BringUp::take_ownership, &BringUp::map_file_window}) {
            if (const NTSTATUS s = (this->*step)(); s != STATUS_SUCCESS) {
                Vendor_Shutdown(ctx_);
                return s;
            }
        }
        return STATUS_SUCCESS;
    }

private:
    NTSTATUS find_chip() {
        const auto chip = find_pci_device(hal_, kTundraVendor, kTsi148Device, kChipSearch);
        if (!chip) {
            TW_BACKEND_REPORT(ctx_, kError,
                              "Couldn't find the TSI148 PCI / VME Interface chip ID, searched PCI bus 0..%d, slots "
                              "1..%d.",
                              kChipSearch.last_bus, kChipSearch.last_device);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        st_.pci_bus = chip->bus;
        st_.pci_device = chip->device;
        if (hal_.get_bus_data_by_offset(hal::BusDataType::pci_configuration, chip->bus,
                                        hal::PciSlotNumber{chip->device, 0}.value(), header_, 0) != header_.size()) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't read etire TSI148 PCI / VME Interface chip config space.");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        st_.revision = header_[0x08];
        if (st_.revision != kSupportedRevision) {
            TW_BACKEND_REPORT(ctx_, kError, "WARNING: Support for Tsi148 Rev 1. Unsupported TSI148 Chip Revision: %xh",
                              st_.revision);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        st_.information.pci_bus = chip->bus;
        st_.information.pci_slot = chip->device;
        return STATUS_SUCCESS;
    }

    NTSTATUS assign_resources() {
        const NTSTATUS s = hal_.assign_slot_resources(owner_, hal::InterfaceType::pci, st_.pci_bus,
                                                      hal::PciSlotNumber{st_.pci_device, 0}.value(), assigned_);
        if (!platform::NT_SUCCESS(s)) {
            TW_BACKEND_REPORT(ctx_, kError,
                              "TSI 148 Resource assignment conflict? Memory/Interrupt allocation failed: %xh", s);
            return s;
        }
        return STATUS_SUCCESS;
    }

    // The access map: inside the largest free range below 4 GB, from a
    // 64 KB boundary at 10000000h or above, ending before FF000000h.  A
    // range reaching past 7FFFFFFFh ends there; one that starts above it
    // keeps at most 2 GB (that end would lie before its start).
    NTSTATUS place_access_map() {
        FreeRange range;
        const NTSTATUS scan = largest_free_range(ctx_.kernel->registry(), true, range,
                                                 ctx_.reporter ? reporter_sink(*ctx_.reporter) : ReportSink{});
        if (!platform::NT_SUCCESS(scan)) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't scan resource map in registry for memory used (%x).", scan);
            return scan;
        }
        const std::uint64_t start = std::max(align_up(range.first, kWindowGrain), kLowestMapStart);
        if ((range.first == 0 && range.last == 0) || range.last < start) {
            TW_BACKEND_REPORT(ctx_, kError, "No free memory to locate VME access map?");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::uint64_t end = range.last;
        if (end > kLowMapEnd) end = start <= kLowMapEnd ? kLowMapEnd : std::min(end, start + kLargestMap - 1);
        end = std::min(end, kHighestMapEnd);
        end = ((end + 1) & ~(kWindowGrain - 1)) - 1;
        if (end < start || end - start + 1 < kLeastMapBytes) {
            TW_BACKEND_REPORT(ctx_, kError,
                              "Need at least %xh bytes of unused PCI address space locate VME access map.",
                              static_cast<std::uint32_t>(kLeastMapBytes));
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        st_.map_start = start;
        st_.map_end = end;
        st_.window_size = ((end - start + 1 - kFileWindowBytes) / 7) & ~(kWindowGrain - 1);
        st_.windows[0].pci_base = start;
        st_.windows[0].size = kFileWindowBytes;
        for (unsigned n = 1; n < kOutboundWindows; ++n) {
            st_.windows[n].pci_base = start + kFileWindowBytes + (n - 1) * st_.window_size;
            st_.windows[n].size = st_.window_size;
        }
        return STATUS_SUCCESS;
    }

    // The interrupt and the 4 KB register block from the assignment; the
    // temporary claim goes back.
    NTSTATUS take_resources() {
        for (const auto& full : assigned_.lists)
            for (const auto& d : full.partials) {
                if (d.type == ResourceType::interrupt && !st_.have_interrupt) {
                    st_.interrupt = d;
                    st_.have_interrupt = true;
                } else if (d.type == ResourceType::memory && d.length == kRegisterBlockBytes && d.flags == 0 &&
                           !st_.register_base) {
                    st_.register_base = d.start;
                }
            }
        if (hal_.resource_map()) hal_.resource_map()->remove_driver(owner_.driver_class, owner_.driver_name);
        if (!st_.register_base) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't find TSI148 PCI base address.");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        if (!st_.have_interrupt) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't find TSI148 PCI interrupt.");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return STATUS_SUCCESS;
    }

    // The PCI interrupt (shareable), the register block, the access map and
    // the slave RAM under the driver's owner name.
    NTSTATUS claim() {
        hal::FullDescriptor full;
        full.interface_type = hal::InterfaceType::pci;
        full.bus_number = static_cast<std::int32_t>(st_.pci_bus);
        PartialDescriptor irq = st_.interrupt;
        irq.share = ShareDisposition::shared;
        full.partials.push_back(irq);
        full.partials.push_back(
            PartialDescriptor::memory(st_.register_base, kRegisterBlockBytes, ShareDisposition::driver_exclusive));
        // A memory descriptor holds a 32-bit length: the map in pieces of
        // at most 2 GB.
        for (std::uint64_t at = st_.map_start; at <= st_.map_end;) {
            const std::uint64_t n = std::min<std::uint64_t>(st_.map_end - at + 1, kLargestMap);
            full.partials.push_back(
                PartialDescriptor::memory(at, static_cast<std::uint32_t>(n), ShareDisposition::driver_exclusive));
            at += n;
        }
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
            return platform::STATUS_CONFLICTING_ADDRESSES;
        }
        if (!platform::NT_SUCCESS(r.status)) {
            TW_BACKEND_REPORT(ctx_, kError, "Error %xh reporting the list of resources.", r.status);
            return r.status;
        }
        return STATUS_SUCCESS;
    }

    // The register block and its image; every field read once except the
    // acknowledge registers, whose reading runs an acknowledge cycle.
    NTSTATUS map_registers() {
        st_.registers = hal_.map_io_space(st_.register_base, kRegisterBlockBytes, hal::CacheType::non_cached);
        if (!st_.registers) {
            TW_BACKEND_REPORT(ctx_, kError, "Couldn't map Tsi148 registers into kernel space");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        st_.hardware = std::make_shared<Tsi148Registers>(st_.registers->base());
        st_.instance = st_.engine.create_instance(tsi148_field_table(), st_.hardware);
        if (st_.instance == 0) {
            TW_BACKEND_REPORT(ctx_, kError, "Tsi148 initialization failed");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        for (std::uint32_t f = 1; f <= kFieldCount; ++f) {
            if (f >= VIACK1_VIACK && f <= VIACK7_D8) continue;
            const FieldDef* d = tsi148_field_table().field(f);
            if (d->kind == FieldKind::ReadWrite || d->kind == FieldKind::ReadOnly) st_.read(static_cast<Field>(f));
        }
        return STATUS_SUCCESS;
    }

    NTSTATUS check_chip() {
        const std::uint64_t is = static_cast<std::uint64_t>(st_.read(PCFS_MBARL_BASEL)) << 12;
        if (is != (st_.register_base & 0xFFFFF000u)) {
            TW_BACKEND_REPORT(ctx_, kError, "TSI148 Base Address Regs don't match. wanted %lx, is %lx",
                              st_.register_base, is);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        if (st_.read(PCFS_CSR_IOSP)) {
            TW_BACKEND_REPORT(ctx_, kError, "Tsi148 chip wrongly wired to IO space!");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        if (st_.read(PCFS_CLASS_REVID) != st_.revision) {
            TW_BACKEND_REPORT(ctx_, kError, "Tsi148 initialization failed (revision check)");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return STATUS_SUCCESS;
    }

    // Owned from here on: the settings, the driver's defaults and the model
    // information record.
    NTSTATUS take_ownership() {
        st_.owned = true;
        st_.report_parity = parameter(ctx_, &driver::Parameters::REPORTPCIPARITYERRS) != 0;
        reset_to_defaults(ctx_, st_, false);
        SystemInformation& info = st_.information;
        info.pci_vendor = st_.read(PCFS_ID_VENI);
        info.pci_device = st_.read(PCFS_ID_DEVI);
        info.devsel_timing = st_.read(PCFS_CSR_SELTIM);
        info.pci_abilities = format_text(
            "PRE: %d INTP: %d FAST: %d CLSZ: %d P66M: %d CAPL %d SERR %d PERR %d MSTR %d MEMSP %d IOS %d",
            {st_.read(PCFS_MBARL_PRE), st_.read(PCFS_MISC1_INTP), st_.read(PCFS_CSR_FAST), st_.read(PCFS_MISC0_CLSZ),
             st_.read(PCFS_CSR_P66M), st_.read(PCFS_CSR_CAPL), st_.read(PCFS_CSR_SERR), st_.read(PCFS_CSR_PERR),
             st_.read(PCFS_CSR_MSTR), st_.read(PCFS_CSR_MEMSP), st_.read(PCFS_CSR_IOSP)});
        info.pci_class = format_text(
            "Base, sub class: %d, %xh. Program Interface: %d. Rev: %d. Max Latency: %d clks. Min Grant %d ns.",
            {st_.read(PCFS_CLASS_CLAS), st_.read(PCFS_CLASS_SUBCLAS), st_.read(PCFS_CLASS_PROGIF),
             st_.read(PCFS_CLASS_REVID), st_.read(PCFS_MISC1_MXLA) * 8, st_.read(PCFS_MISC1_MNGN) * 250});
        return STATUS_SUCCESS;
    }

    // The kernel view of window 0 for file-I/O opens.
    NTSTATUS map_file_window() {
        st_.master_window = hal_.map_io_space(st_.map_start, kFileWindowBytes, hal::CacheType::non_cached);
        if (!st_.master_window) {
            TW_BACKEND_REPORT(ctx_, kError,
                              "Couldn't map %xh bytes of master mode space into kernel space (not enough PTEs?)",
                              static_cast<std::uint32_t>(kFileWindowBytes));
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return STATUS_SUCCESS;
    }

    VendorContext& ctx_;
    const VendorInitArgs& args_;
    Tsi148State& st_;
    hal::Hal& hal_;
    const hal::ResourceOwner owner_{"OtherDrivers", std::string(kSlotOwner)};
    std::array<std::uint8_t, 256> header_{};
    hal::ResourceList assigned_;
};

}  // namespace

NTSTATUS Vendor_Init(VendorContext& ctx, const VendorInitArgs& args) {
    if (!ctx.row || !ctx.hal || !ctx.kernel) return platform::STATUS_INVALID_PARAMETER;
    ctx.state = std::make_unique<Tsi148State>();
    auto& st = *state_of(ctx);
    st.information = ctx.row->information();
    return BringUp(ctx, args, st).run();
}

void Vendor_Shutdown(VendorContext& ctx) {
    Tsi148State* st = state_of(ctx);
    if (!st) return;
    stop_error_poll(*st);
    if (st->holdoff_timer) st->holdoff_timer->cancel();
    if (st->owned && st->instance) {
        reset_to_defaults(ctx, *st, true);
        st->write(GCSR_CSR_MEN, 0);
    }
    st->owned = false;
    if (st->instance) st->engine.destroy_instance(st->instance);
    st->instance = 0;
    st->masters.clear();
    st->master_window.reset();
    st->registers.reset();
    if (ctx.release_claims)
        ctx.release_claims();
    else if (ctx.claims)
        ctx.claims->release();
}

LineInfo Vendor_Interrupt_Info(VendorContext& ctx, unsigned index, InterruptLineInfo& line, std::uint8_t& sync_irql) {
    Tsi148State* st = state_of(ctx);
    if (!st || !ctx.hal || index != 0 || !st->have_interrupt) return LineInfo::no_more_lines;
    platform::KIRQL irql = 0;
    std::uint32_t affinity = 0;
    const std::uint32_t v = ctx.hal->get_interrupt_vector(hal::InterfaceType::pci, st->pci_bus, st->interrupt.level,
                                                          st->interrupt.vector, irql, affinity);
    if (v == 0) return LineInfo::failed;
    line.vector = v;
    line.irql = irql;
    line.shareable = 1;
    line.mode = (st->interrupt.flags & hal::kInterruptLatched) ? InterruptMode::Latched : InterruptMode::LevelSensitive;
    line.affinity = affinity;
    if (sync_irql < irql) sync_irql = irql;
    return LineInfo::described;
}

NTSTATUS Vendor_First_Open(VendorContext& ctx) {
    Tsi148State* st = state_of(ctx);
    if (!st || !st->owned) return STATUS_SUCCESS;
    ++st->opens_seen;
    holdoff_check(ctx, *st);
    start_error_poll(ctx, *st);
    return STATUS_SUCCESS;
}

void Vendor_Last_Close(VendorContext& ctx) {
    Tsi148State* st = state_of(ctx);
    if (!st) return;
    if (st->opens_seen && --st->opens_seen == 0) stop_error_poll(*st);
    if (st->owned) {
        std::lock_guard guard(st->lock);
        reset_to_defaults(ctx, *st, false);
    }
}

}  // namespace tarnwick::backends::tsi148

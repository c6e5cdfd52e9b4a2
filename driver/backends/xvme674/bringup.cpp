// Bring-up and shutdown of the XVME-674: the port block and the fixed
// windows claimed and mapped, the ports' reset values and the registry
// settings the board can follow; the interrupt line; first open and last
// close; the port accessors the other files use.

#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_model_row.h"
#include "driver/backends/xvme674/backend.h"
#include "platform/hal/hal.h"
#include "platform/kernel.h"

namespace tarnwick::backends::xvme674 {
namespace {

using hal::PartialDescriptor;
using hal::ShareDisposition;
using platform::STATUS_INSUFFICIENT_RESOURCES;
using platform::STATUS_SUCCESS;

constexpr auto kExclusive = ShareDisposition::driver_exclusive;

// The reset values (3Fh without its timeout bits, which the registry sets).
constexpr std::uint8_t kControlReset = port::kFailDark | port::kPassLit;
constexpr std::uint8_t kMasterReset = port::kMasterOn;
constexpr std::uint8_t kSlaveReset = port::kSlaveDisabled | port::kMasterInUse;
constexpr std::uint8_t kIrqEnableReset = 0x01;
constexpr std::uint8_t kSystemReset = port::kReleaseOnRequest;

// 3Fh bits 6..5 of a BERRTIMEOUT setting in microseconds (none for other values).
std::optional<std::uint8_t> timeout_bits(std::uint32_t us) {
    switch (us) {
        case 8: return 0x20;
        case 16: return 0x00;
        case 32: return 0x40;
        case 64: return 0x60;
        default: return std::nullopt;
    }
}

NTSTATUS claim_resources(VendorContext& ctx, Xvme674State& st, const std::optional<MemoryResource>& slave_ram) {
    hal::FullDescriptor isa;
    isa.interface_type = hal::InterfaceType::isa;
    isa.bus_number = 0;
    hal::AddressSpace space = hal::AddressSpace::io;
    std::uint64_t extra = 0;
    if (!ctx.hal->translate_bus_address(hal::InterfaceType::isa, 0, kExtraPort, space, extra)) extra = kExtraPort;
    isa.partials.push_back(PartialDescriptor::port(st.ports, kPortCount, kExclusive));
    isa.partials.push_back(PartialDescriptor::port(extra, 1, kExclusive));
    isa.partials.push_back(PartialDescriptor::memory(kPagedWindow, static_cast<std::uint32_t>(kPageSize), kExclusive));
    isa.partials.push_back(PartialDescriptor::memory(kIackSpace, static_cast<std::uint32_t>(kIackSize), kExclusive));
    isa.partials.push_back(PartialDescriptor::memory(kA24Window, static_cast<std::uint32_t>(kA24Size), kExclusive));
    isa.partials.push_back(PartialDescriptor::memory(kA16Window, static_cast<std::uint32_t>(kA16Size), kExclusive));
    // The direct A32 window, in pieces of at most 2 GB (a descriptor's
    // length is 32 bits).
    for (std::uint64_t at = kA32Direct; at <= kA32DirectLast;) {
        const std::uint64_t n = std::min<std::uint64_t>(kA32DirectLast + 1 - at, 0x80000000u);
        isa.partials.push_back(PartialDescriptor::memory(at, static_cast<std::uint32_t>(n), kExclusive));
        at += n;
    }
    isa.partials.push_back(PartialDescriptor::interrupt(kIsaInterrupt, kIsaInterrupt, 0xFFFFFFFFu, kExclusive,
                                                        hal::kInterruptLevelSensitive));
    if (slave_ram)
        isa.partials.push_back(
            PartialDescriptor::memory(slave_ram->start, static_cast<std::uint32_t>(slave_ram->length), kExclusive));
    hal::ResourceList list;
    list.lists.push_back(std::move(isa));
    if (!ctx.claims) return STATUS_SUCCESS;
    const ClaimResult r = ctx.claims->claim(list);
    if (r.conflict_detected) {
        TW_BACKEND_REPORT(ctx, kError, "Conflict with another driver detected reporting the list of resources");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!platform::NT_SUCCESS(r.status)) {
        TW_BACKEND_REPORT(ctx, kError, "Error %xh reporting the list of resources.", r.status);
        return r.status;
    }
    return STATUS_SUCCESS;
}

// The registry settings the board can or cannot follow; mismatches are
// reported and the load goes on.
void check_settings(VendorContext& ctx, Xvme674State& st) {
    const bool jumper = (in(ctx, st, port::kSystem) & port::kSystemJumper) != 0;
    const std::uint32_t syscon = parameter(ctx, &driver::Parameters::SYSCON);
    if (syscon == 0 && !jumper) TW_BACKEND_REPORT(ctx, kWarning, "ERROR: System resources desired but NOT switched on");
    if (syscon == 1 && jumper) TW_BACKEND_REPORT(ctx, kWarning, "ERROR: System resources NOT desired but switched ON");
    if (parameter(ctx, &driver::Parameters::SYSARB) == 1)
        TW_BACKEND_REPORT(ctx, kWarning, "ERROR: The 674 can't support round robin arbitration.");
    const std::uint32_t berr = parameter(ctx, &driver::Parameters::BERRTIMEOUT);
    if (berr == 0 && jumper)
        TW_BACKEND_REPORT(ctx, kWarning, "674 Can't be system controller and not provide BERR timeouts.");
    if (const auto bits = timeout_bits(berr)) st.timeout_bits = *bits;
    const std::uint32_t barb = parameter(ctx, &driver::Parameters::BARBTIMEOUT);
    if (barb != 0 && barb != driver::kNotSet)
        TW_BACKEND_REPORT(ctx, kWarning, "ERROR: This board does not have a bus arbitration timeout.");
}

void make_timers(VendorContext& ctx, Xvme674State& st) {
    if (!ctx.kernel) return;
    st.holdoff_timer = std::make_unique<platform::Timer>(ctx.kernel->dispatcher());
    st.holdoff_dpc = std::make_unique<platform::Dpc>(
        ctx.kernel->dpcs(), [&ctx, &st](platform::Dpc&, void*, void*, void*) { holdoff_check(ctx, st); });
    // The interrupt routine cannot arm a timer: it queues this DPC, which does.
    st.holdoff_start_dpc =
        std::make_unique<platform::Dpc>(ctx.kernel->dpcs(), [&st](platform::Dpc&, void*, void*, void*) {
            st.holdoff_timer->set(platform::Timeout::after(std::chrono::seconds(1)), 0, st.holdoff_dpc.get());
        });
    st.pulse_timer = std::make_unique<platform::Timer>(ctx.kernel->dispatcher());
    st.pulse_dpc = std::make_unique<platform::Dpc>(
        ctx.kernel->dpcs(), [&ctx, &st](platform::Dpc&, void*, void*, void*) { end_sysfail_pulse(ctx, st); });
}

}  // namespace

std::uint8_t in(VendorContext& ctx, const Xvme674State& st, unsigned p) {
    return ctx.hal->read_port_uchar(st.ports + p);
}

void out(VendorContext& ctx, const Xvme674State& st, unsigned p, std::uint8_t value) {
    ctx.hal->write_port_uchar(st.ports + p, value);
}

std::uint8_t change(VendorContext& ctx, Xvme674State& st, unsigned p, std::uint8_t clear, std::uint8_t set) {
    std::lock_guard guard(st.ports_lock);
    const std::uint8_t old = in(ctx, st, p);
    const std::uint8_t next = static_cast<std::uint8_t>((old & ~clear) | set);
    if (next != old) out(ctx, st, p, next);
    return old;
}

void reset_ports(VendorContext& ctx, Xvme674State& st) {
    PurposeIrqlGuard sync(kIrqlPurposeSynchronise, ctx.sync_irql);
    std::lock_guard guard(st.ports_lock);
    out(ctx, st, port::kControl, kControlReset);
    out(ctx, st, port::kMasterMode, kMasterReset);
    out(ctx, st, port::kSlaveControl, kSlaveReset);
    out(ctx, st, port::kIrqEnable, kIrqEnableReset);
    out(ctx, st, port::kEventEnable, 0);
    out(ctx, st, port::kSystem, static_cast<std::uint8_t>(kSystemReset | st.timeout_bits));
    st.fail_lamp_wanted = false;
    st.bus_lock_count = 0;
}

void apply_master_defaults(VendorContext& ctx, Xvme674State& st) {
    PurposeIrqlGuard sync(kIrqlPurposeSynchronise, ctx.sync_irql);
    change(ctx, st, port::kMasterMode, port::kSupervisory | port::kProgram, port::kNoSwap);
    change(ctx, st, port::kSlaveControl, 0, port::kMasterInUse);
    change(ctx, st, port::kSystem, 0, port::kReleaseOnRequest);
}

NTSTATUS Vendor_Init(VendorContext& ctx, const VendorInitArgs& args) {
    auto owned_state = std::make_unique<Xvme674State>();
    Xvme674State& st = *owned_state;
    ctx.state = std::move(owned_state);
    if (ctx.row) st.information = ctx.row->information();
    if (!ctx.hal) return STATUS_INSUFFICIENT_RESOURCES;
    // 1. The holdoff's DPCs and timer (and the SYSFAIL pulse's).
    make_timers(ctx, st);
    // 2. The port block.
    hal::AddressSpace space = hal::AddressSpace::io;
    std::uint64_t translated = 0;
    if (!ctx.hal->translate_bus_address(hal::InterfaceType::isa, 0, kIsaPortBase, space, translated) ||
        space != hal::AddressSpace::io) {
        TW_BACKEND_REPORT(ctx, kError, "Couldn't translate the 674's I/O ports at 30h.");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    st.ports = static_cast<std::uint32_t>(translated);
    // 3. The resources.
    if (const NTSTATUS s = claim_resources(ctx, st, args.slave_ram); !platform::NT_SUCCESS(s)) {
        Vendor_Shutdown(ctx);
        return s;
    }
    // 4. The reset values and the registry's settings.
    check_settings(ctx, st);
    st.owned = true;
    reset_ports(ctx, st);
    // 5. The windows every request shares.
    st.iack = ctx.hal->map_io_space(kIackSpace, kIackSize, hal::CacheType::non_cached);
    st.a16 = ctx.hal->map_io_space(kA16Window, kA16Size, hal::CacheType::non_cached);
    st.paged = ctx.hal->map_io_space(kPagedWindow, kPageSize, hal::CacheType::non_cached);
    if (!st.iack || !st.a16 || !st.paged) {
        TW_BACKEND_REPORT(ctx, kError, "Couldn't map the 674's VME windows into kernel space.");
        Vendor_Shutdown(ctx);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

void Vendor_Shutdown(VendorContext& ctx) {
    Xvme674State* st = state_of(ctx);
    if (!st) return;
    if (st->pulse_timer) st->pulse_timer->cancel();
    if (st->holdoff_timer) st->holdoff_timer->cancel();
    if (st->owned) reset_ports(ctx, *st);
    st->owned = false;
    st->masters.clear();
    st->iack.reset();
    st->a16.reset();
    st->paged.reset();
    if (ctx.release_claims)
        ctx.release_claims();
    else if (ctx.claims)
        ctx.claims->release();
}

LineInfo Vendor_Interrupt_Info(VendorContext& ctx, unsigned index, InterruptLineInfo& line, std::uint8_t& sync_irql) {
    Xvme674State* st = state_of(ctx);
    if (!st || !st->owned || index != 0) return LineInfo::no_more_lines;
    platform::KIRQL irql = 0;
    std::uint32_t affinity = 0;
    const std::uint32_t vector =
        ctx.hal->get_interrupt_vector(hal::InterfaceType::isa, 0, kIsaInterrupt, kIsaInterrupt, irql, affinity);
    if (vector == 0) return LineInfo::failed;
    line.vector = vector;
    line.irql = irql;
    line.shareable = 0;
    line.mode = InterruptMode::LevelSensitive;
    line.affinity = affinity;
    if (sync_irql < irql) sync_irql = irql;
    return LineInfo::described;
}

// The bus error interrupt stays on while any handle is open: the back-end
// is one of source 10's watchers.
NTSTATUS Vendor_First_Open(VendorContext& ctx) {
    Xvme674State* st = state_of(ctx);
    if (!st || !st->owned) return STATUS_SUCCESS;
    holdoff_check(ctx, *st);
    Vendor_Enable_Source(ctx, kSourceBusError, {}, 0);
    return STATUS_SUCCESS;
}

// No slave window, paged window page or lamp outlives the last handle.
void Vendor_Last_Close(VendorContext& ctx) {
    Xvme674State* st = state_of(ctx);
    if (!st || !st->owned) return;
    Vendor_Disable_Source(ctx, kSourceBusError);
    if (st->pulse_timer) st->pulse_timer->cancel();
    {
        std::lock_guard guard(st->lock);
        st->paged_users = 0;
        st->slave_users = 0;
    }
    reset_event_sources(*st);
    reset_ports(ctx, *st);
}

}  // namespace tarnwick::backends::xvme674

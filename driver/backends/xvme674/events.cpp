// Event sources of the XVME-674: watching them (enable, disable, rearm),
// the interrupt routine that finds the next pending one, the acknowledge
// cycle that fetches a VME level's vector, and the holdoff of the level
// sources (ACFAIL, SYSFAIL, the panel switch).
//
// A source reported with a rearm mode other than 0 stays disabled until
// its watcher rearms it.  ACFAIL, SYSFAIL and the panel switch are levels
// that may stay asserted for long: after each occurrence the source is
// disabled for at least 250 ms and then only given back once its line has
// dropped (or its watcher rearmed it), so a stuck line is reported once,
// not on every pass of the interrupt routine.

#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/xvme674/backend.h"
#include "platform/hal/hal.h"
#include "platform/kernel.h"

namespace tarnwick::backends::xvme674 {
namespace {

constexpr std::int64_t kHoldoff = 250 * 10'000;  // 250 ms in 100 ns units
constexpr unsigned kLevelSources[] = {kSourceAcfail, kSourceSysfail, kSourcePanel};

// The 3Eh enable and 32h status bits of the local sources.
struct LocalBits {
    std::uint8_t enable;
    std::uint8_t status;
};
std::optional<LocalBits> local_bits(unsigned source) {
    switch (source) {
        case kSourceAcfail: return LocalBits{port::kAcfailEnable, port::kAcfail};
        case kSourcePanel: return LocalBits{port::kSwitchEnable, port::kPanelSwitch};
        case kSourceBusError: return LocalBits{port::kBusErrorEnable, port::kBusErrorLatched};
        case kSourceSysfail: return LocalBits{port::kSysfailEnable, port::kSysfail};
        default: return std::nullopt;
    }
}

bool level(unsigned source) { return source >= 1 && source <= 7; }

// The source's enable in the hardware (sources without one: nothing).
void set_enable(VendorContext& ctx, Xvme674State& st, unsigned source, bool on) {
    if (level(source)) {
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << source);
        change(ctx, st, port::kIrqEnable, on ? 0 : bit, on ? bit : 0);
    } else if (const auto bits = local_bits(source)) {
        // The back-end's own watcher of the bus error keeps its enable on.
        if (source == kSourceBusError) return;
        change(ctx, st, port::kEventEnable, on ? 0 : bits->enable, on ? bits->enable : 0);
    }
}

std::int64_t now(VendorContext& ctx) { return ctx.kernel ? ctx.kernel->clock().interrupt_time() : 0; }

// With the events lock held: a level source's occurrence holds it off.
void hold_off(VendorContext& ctx, Xvme674State& st, unsigned source) {
    set_enable(ctx, st, source, false);
    st.held[source] = true;
    st.rearmed[source] = false;
    st.holdoff_active = true;
    st.holdoff_end = now(ctx) + kHoldoff;
    if (st.holdoff_start_dpc) st.holdoff_start_dpc->queue();
}

// One pass over the sources in their fixed order.
std::uint16_t next_source(VendorContext& ctx, Xvme674State& st) {
    const std::uint8_t status = in(ctx, st, port::kEventStatus);
    std::lock_guard guard(st.events_lock);
    // 1. A bus error: counted and cleared here; reported as source 10 when
    // someone besides the back-end itself watches it.
    if (status & port::kBusErrorLatched) {
        bus_error_check(ctx, st);
        if (ctx.mapped_bus_error) ctx.mapped_bus_error(kBusErrorAddressUnknown);
        if (st.watchers[kSourceBusError] > 1 && !st.held[kSourceBusError]) {
            if (st.rearm_mode[kSourceBusError] != 0) st.held[kSourceBusError] = true;
            return kSourceBusError;
        }
    }
    // 2. The level sources, while they are enabled.
    const std::uint8_t enabled = in(ctx, st, port::kEventEnable);
    for (unsigned source : kLevelSources) {
        const LocalBits bits = *local_bits(source);
        if (!(status & bits.status) || !(enabled & bits.enable) || st.held[source] || !st.watchers[source]) continue;
        hold_off(ctx, st, source);
        return static_cast<std::uint16_t>(source);
    }
    // 3. VME levels 7 down to 1 that are pending and enabled.
    const std::uint8_t pending = in(ctx, st, port::kIrqStatus) & in(ctx, st, port::kIrqEnable);
    for (unsigned n = 7; n >= 1; --n) {
        if (!(pending >> n & 1) || !st.watchers[n] || st.held[n]) continue;
        if (st.rearm_mode[n] != 0) {
            set_enable(ctx, st, n, false);
            st.held[n] = true;
        }
        return static_cast<std::uint16_t>(n);
    }
    return 0;
}

}  // namespace

std::uint16_t Vendor_Isr(VendorContext& ctx) {
    Xvme674State* st = state_of(ctx);
    if (!st || !st->owned) return 0;
    const std::uint16_t source = next_source(ctx, *st);
    if (source == 0) holdoff_check(ctx, *st);
    return source;
}

std::uint32_t Vendor_Get_Vector(VendorContext& ctx, unsigned source, std::uint8_t* bus_error) {
    if (bus_error) *bus_error = 0;
    Xvme674State* st = state_of(ctx);
    if (!st || !st->owned) return 0;
    if (source == kSourceBusError) {
        bus_error_check(ctx, *st);
        return 0;
    }
    if (!level(source)) return 0;
    // Reading byte 2n + 1 of the acknowledge space is the acknowledge cycle
    // for level n.
    if (bus_error) bus_error_check(ctx, *st);
    const std::uint32_t before = st->bus_errors;
    const std::uint8_t vector = hal::read_register_uchar(st->iack->at(2 * source + 1));
    if (bus_error && (bus_error_check(ctx, *st) || st->bus_errors != before)) *bus_error = 1;
    return vector;
}

void Vendor_Enable_Source(VendorContext& ctx, unsigned source, const std::array<std::uint32_t, 4>&,
                          std::uint8_t rearm) {
    Xvme674State* st = state_of(ctx);
    if (!st || !st->owned) return;
    {
        // The master defaults, unless a transfer runs: its cycles must keep
        // the mode it set (it puts the mode back when it ends).
        std::unique_lock idle(st->lock, std::try_to_lock);
        if (idle.owns_lock()) apply_master_defaults(ctx, *st);
    }
    holdoff_check(ctx, *st);
    if (!valid_event_source(source)) return;
    {
        std::lock_guard guard(st->events_lock);
        ++st->watchers[source];
        st->rearm_mode[source] = rearm;
        if (!st->held[source]) {
            PurposeIrqlGuard sync(kIrqlPurposeSynchronise, ctx.sync_irql);
            // The back-end's own bus error watcher turns its enable on here.
            if (source == kSourceBusError)
                change(ctx, *st, port::kEventEnable, 0, port::kBusErrorEnable);
            else
                set_enable(ctx, *st, source, true);
        }
    }
    change(ctx, *st, port::kControl, 0, port::kInterruptsOn);
}

void Vendor_Disable_Source(VendorContext& ctx, unsigned source) {
    Xvme674State* st = state_of(ctx);
    if (!st || !st->owned || !valid_event_source(source)) return;
    std::lock_guard guard(st->events_lock);
    if (st->watchers[source] == 0 || --st->watchers[source] != 0) return;
    st->held[source] = false;
    st->rearmed[source] = false;
    PurposeIrqlGuard sync(kIrqlPurposeSynchronise, ctx.sync_irql);
    if (source == kSourceBusError)
        change(ctx, *st, port::kEventEnable, port::kBusErrorEnable, 0);
    else
        set_enable(ctx, *st, source, false);
}

void Vendor_Rearm_Source(VendorContext& ctx, unsigned source) {
    Xvme674State* st = state_of(ctx);
    if (!st || !st->owned || !valid_event_source(source)) return;
    bool level_source = false;
    {
        std::lock_guard guard(st->events_lock);
        if (!st->watchers[source] || !st->held[source]) return;
        if (source == kSourceAcfail || source == kSourceSysfail || source == kSourcePanel) {
            // Given back by the holdoff check, not before the holdoff ends.
            st->rearmed[source] = true;
            level_source = true;
        } else {
            st->held[source] = false;
            set_enable(ctx, *st, source, true);
        }
    }
    if (level_source) holdoff_check(ctx, *st);
}

void holdoff_check(VendorContext& ctx, Xvme674State& st) {
    if (!st.owned) return;
    std::lock_guard guard(st.events_lock);
    if (!st.holdoff_active || now(ctx) < st.holdoff_end) return;
    const std::uint8_t status = in(ctx, st, port::kEventStatus);
    bool still_held = false;
    PurposeIrqlGuard sync(kIrqlPurposeSynchronise, ctx.sync_irql);
    for (unsigned source : kLevelSources) {
        if (!st.held[source]) continue;
        const bool dropped = !(status & local_bits(source)->status) && st.rearm_mode[source] == 0;
        if (st.watchers[source] && !st.rearmed[source] && !dropped) {
            still_held = true;
            continue;
        }
        st.held[source] = false;
        st.rearmed[source] = false;
        if (st.watchers[source]) set_enable(ctx, st, source, true);
    }
    st.holdoff_active = still_held;
    // A line that stays asserted is looked at again a second later (this
    // may run in the interrupt routine, which cannot arm the timer itself).
    if (still_held && st.holdoff_start_dpc) st.holdoff_start_dpc->queue();
}

void reset_event_sources(Xvme674State& st) {
    std::lock_guard guard(st.events_lock);
    st.watchers = {};
    st.rearm_mode = {};
    st.held = {};
    st.rearmed = {};
    st.holdoff_active = false;
}

}  // namespace tarnwick::backends::xvme674

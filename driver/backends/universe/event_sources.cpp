// Event sources of the bridge: watching them (enable, disable, rearm), the
// interrupt routine that finds the next pending one, and the vectors it
// captured.

#include <mutex>

#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/cpu_model_row.h"
#include "driver/backends/universe/backend.h"
#include "platform/hal/hal.h"

namespace tarnwick::backends::universe {
namespace {

constexpr Field kNone = static_cast<Field>(0);

// The LINT_EN bit and the LINT_STAT clear bit of each source (none for the
// panel switch 9, the core's timer 17 and the second DMA controller 26).
struct SourceBits {
    Field enable = kNone;
    Field clear = kNone;
};
constexpr std::array<SourceBits, 27> kSourceBits = {{
    {},
    {LINT_EN_VIRQ1, LINT_STAT_VIRQ1_CLR},
    {LINT_EN_VIRQ2, LINT_STAT_VIRQ2_CLR},
    {LINT_EN_VIRQ3, LINT_STAT_VIRQ3_CLR},
    {LINT_EN_VIRQ4, LINT_STAT_VIRQ4_CLR},
    {LINT_EN_VIRQ5, LINT_STAT_VIRQ5_CLR},
    {LINT_EN_VIRQ6, LINT_STAT_VIRQ6_CLR},
    {LINT_EN_VIRQ7, LINT_STAT_VIRQ7_CLR},
    {LINT_EN_ACFAIL, LINT_STAT_ACFAIL_CLR},
    {},
    {LINT_EN_VERR, LINT_STAT_VERR_CLR},
    {LINT_EN_SYSFAIL, LINT_STAT_SYSFAIL_CLR},
    {LINT_EN_SW_INT, LINT_STAT_SW_INT_CLR},
    {LINT_EN_SW_IACK, LINT_STAT_SW_IACK_CLR},
    {LINT_EN_LERR, LINT_STAT_LERR_CLR},
    {LINT_EN_DMA, LINT_STAT_DMA_CLR},
    {LINT_EN_VOWN, LINT_STAT_VOWN_CLR},
    {},
    {LINT_EN_MBOX0, LINT_STAT_MBOX0_CLR},
    {LINT_EN_MBOX1, LINT_STAT_MBOX1_CLR},
    {LINT_EN_MBOX2, LINT_STAT_MBOX2_CLR},
    {LINT_EN_MBOX3, LINT_STAT_MBOX3_CLR},
    {LINT_EN_LM0, LINT_STAT_LM0_CLR},
    {LINT_EN_LM1, LINT_STAT_LM1_CLR},
    {LINT_EN_LM2, LINT_STAT_LM2_CLR},
    {LINT_EN_LM3, LINT_STAT_LM3_CLR},
    {},
}};

constexpr Field kStatid[8] = {kNone,
                              V1_STATID_STATID,
                              V2_STATID_STATID,
                              V3_STATID_STATID,
                              V4_STATID_STATID,
                              V5_STATID_STATID,
                              V6_STATID_STATID,
                              V7_STATID_STATID};
constexpr Field kMailbox[4] = {MBOX0_MBOX, MBOX1_MBOX, MBOX2_MBOX, MBOX3_MBOX};
constexpr Field kDmaInterruptEnables[] = {DGCS_INT_STOP, DGCS_INT_HALT, DGCS_INT_DONE,
                                          DGCS_INT_LERR, DGCS_INT_VERR, DGCS_INT_P_ERR};

constexpr std::uint16_t kSourceBusError = 10;
constexpr std::uint16_t kSourcePanel = 9;
constexpr std::uint32_t kPanelPort = 0x218;
constexpr std::uint8_t kPanelPressed = 0x10;
constexpr std::uint8_t kPanelArmed = 0x20;

bool rearmable(unsigned source) { return (source >= 1 && source <= 7) || (source >= 18 && source <= 25); }

bool panel_row(const VendorContext& ctx, const UniverseState& st) {
    return ctx.row && ctx.row->panel_switch_source && (st.info->extras & kXycomPorts);
}

void set_panel_armed(hal::Hal& hal, bool armed) {
    const std::uint8_t v = hal.read_port_uchar(kPanelPort);
    hal.write_port_uchar(kPanelPort, static_cast<std::uint8_t>(armed ? v | kPanelArmed : v & ~kPanelArmed));
}

// One pass over the sources in their fixed order.
class IsrPass {
public:
    IsrPass(VendorContext& ctx, UniverseState& st) : ctx_(ctx), st_(st) {
        std::lock_guard guard(st.holdoff_lock);
        watchers_ = st.watchers;
        rearm_ = st.rearm_mode;
    }

    std::uint16_t run() {
        master_error_log();
        const std::uint32_t stat = st_.read_word(LINT_STAT_VIRQ1);
        const std::uint32_t en = st_.read_word(LINT_EN_VIRQ1);
        auto pending = [&](unsigned bit) { return (stat >> bit & 1) != 0; };
        auto enabled = [&](unsigned bit) { return (en >> bit & 1) != 0; };

        // Bus lines that stay asserted: held off once they fired.
        if (pending(15) && enabled(15)) {
            st_.write(LINT_EN_ACFAIL, 0);
            st_.write(LINT_STAT_ACFAIL_CLR, 1);
            hold_off_source(ctx_, st_, kSourceAcfail);
            if (watched(kSourceAcfail)) return kSourceAcfail;
        }
        if (pending(14)) {
            st_.write(VCSR_CLR_SYSFAIL_CLR, 1);  // our own SYSFAIL off
            st_.write(LINT_STAT_SYSFAIL_CLR, 1);
            // A SYSFAIL seen while the source is off (held off, unwatched)
            // is not an occurrence: reporting it would repeat for as long as
            // another board keeps the line asserted.
            if (enabled(14)) {
                if (st_.read(LINT_STAT_SYSFAIL)) {
                    st_.write(LINT_EN_SYSFAIL, 0);
                    hold_off_source(ctx_, st_, kSourceSysfail);
                }
                if (watched(kSourceSysfail)) return kSourceSysfail;
            }
        }
        if (pending(8)) {
            for (Field f : kDmaInterruptEnables) st_.image(f, 0);
            st_.write(DGCS_INT_P_ERR, 0);
            st_.write(LINT_STAT_DMA_CLR, 1);
            if (enabled(8) && watched(15)) return 15;
        }
        if (pending(9)) {
            st_.write(LINT_STAT_LERR_CLR, 1);
            if (enabled(9) && watched(14)) return 14;
        }
        if (pending(0)) {
            st_.write(LINT_STAT_VOWN_CLR, 1);
            if (enabled(0) && watched(16)) return 16;
        }
        for (unsigned level = 7; level >= 1; --level) {
            if (!pending(level)) continue;
            std::uint32_t word = 0;
            if (level != 1 || st_.revision != 0) word = st_.read_word(kStatid[level]);
            capture(level, word & 0xFF, (word >> 8 & 1) != 0);
            if (const std::uint16_t s = occurrence(level, enabled(level))) return s;
        }
        if (st_.revision != 0) {
            for (unsigned n = 0; n < 8; ++n) {
                const unsigned source = 18 + n;
                if (!pending(16 + n)) continue;
                capture(source, n < 4 ? st_.read(kMailbox[n]) : 0, false);
                if (const std::uint16_t s = occurrence(source, enabled(16 + n))) return s;
            }
        }
        if (bus_error_count_changed(pending(10))) return kSourceBusError;
        if (pending(12)) {
            st_.write(LINT_STAT_SW_IACK_CLR, 1);
            if (enabled(12) && watched(13)) return 13;
        }
        if (pending(13)) {
            st_.write(LINT_STAT_SW_INT_CLR, 1);
            if (enabled(13) && watched(12)) return 12;
        }
        if ((st_.info->extras & kXycomPorts) && panel_pressed()) return kSourcePanel;
        return 0;
    }

private:
    bool watched(unsigned source) const { return watchers_[source] != 0; }

    void capture(unsigned source, std::uint32_t vector, bool error) {
        std::lock_guard guard(st_.holdoff_lock);
        st_.captured_vector[source] = vector;
        st_.iack_error[source] = error;
    }

    // A VME level, mailbox or location monitor hit: disabled until rearmed
    // when its watcher asked so, its status cleared.
    std::uint16_t occurrence(unsigned source, bool enabled) {
        if (rearm_[source] != 0) st_.write(kSourceBits[source].enable, 0);
        st_.write(kSourceBits[source].clear, 1);
        return enabled && watched(source) ? static_cast<std::uint16_t>(source) : 0;
    }

    void master_error_log() {
        const std::uint32_t log = st_.read_word(V_AMERR_V_STAT);
        if (!st_.field_of(V_AMERR_V_STAT, log)) return;
        const std::uint32_t address = st_.read(VAERR_VAERR);
        TW_BACKEND_REPORT(
            ctx_, kWarning,
            "VME Master Error accessing VME address %lxh, Logged AM %x Iack: %d Missed logging some errors: %s ",
            static_cast<unsigned long>(address), st_.field_of(V_AMERR_AMERR, log),
            static_cast<int>(st_.field_of(V_AMERR_IACK, log)), st_.field_of(V_AMERR_M_ERR, log) ? "Yes" : "No ");
        st_.write(V_AMERR_V_STAT_CLR, 1);
        logged_ = true;
        if (ctx_.mapped_bus_error) ctx_.mapped_bus_error(address);
    }

    bool bus_error_count_changed(bool verr_pending) {
        // The chip's VME error status is cleared here too, or its line would
        // stay asserted for as long as the source is enabled.
        if (verr_pending) st_.write(LINT_STAT_VERR_CLR, 1);
        {
            // A running transfer polls for itself.
            const std::uint32_t before = st_.bus_errors;
            std::unique_lock guard(st_.lock, std::try_to_lock);
            if (guard.owns_lock()) pci_status_poll(ctx_, st_);
            // A logged error the poll found no other trace of is counted
            // here: clearing the log hid it from the poll.
            if (logged_ && st_.bus_errors == before) ++st_.bus_errors;
        }
        const std::uint32_t count = st_.bus_errors;
        std::lock_guard guard(st_.holdoff_lock);
        if (count == st_.reported_bus_errors || !st_.watchers[kSourceBusError]) return false;
        st_.reported_bus_errors = count;
        return true;
    }

    // A press of the panel switch; the switch interrupt is re-armed.  Held
    // down it counts once per interrupt (until a pass finds nothing), not on
    // every call of the same interrupt.
    bool panel_pressed() {
        hal::Hal& hal = *ctx_.hal;
        const std::uint8_t v = hal.read_port_uchar(kPanelPort);
        const bool down = (v & kPanelPressed) != 0;
        const bool fresh = down && !st_.panel_pressed;
        st_.panel_pressed = down;
        if (!fresh) return false;
        if (v & kPanelArmed) {
            set_panel_armed(hal, false);
            set_panel_armed(hal, true);
        }
        return watched(kSourcePanel);
    }

    VendorContext& ctx_;
    UniverseState& st_;
    std::array<unsigned, 27> watchers_{};
    std::array<std::uint8_t, 27> rearm_{};
    bool logged_ = false;  // the master error log held an error this pass
};

}  // namespace

std::uint16_t Vendor_Isr(VendorContext& ctx) {
    UniverseState* st = state_of(ctx);
    if (!st || !st->owned || !ctx.hal) return 0;
    const std::uint16_t source = IsrPass(ctx, *st).run();
    if (source == 0) st->panel_pressed = false;
    return source;
}

std::uint32_t Vendor_Get_Vector(VendorContext& ctx, unsigned source, std::uint8_t* bus_error) {
    UniverseState* st = state_of(ctx);
    if (bus_error) *bus_error = 0;
    if (!st || source > kLastEventSource) return 0;
    std::lock_guard guard(st->holdoff_lock);
    if (bus_error) *bus_error = st->iack_error[source] ? 1 : 0;
    return st->captured_vector[source];
}

void Vendor_Enable_Source(VendorContext& ctx, unsigned source, const std::array<std::uint32_t, 4>&,
                          std::uint8_t rearm) {
    UniverseState* st = state_of(ctx);
    if (!st || !st->owned || !valid_event_source(source)) return;
    reenable_held_off(ctx, *st);
    // Rows without the panel switch ignore its source.
    if (source == kSourcePanel && !panel_row(ctx, *st)) return;
    PurposeIrqlGuard sync(kIrqlPurposeSynchronise, ctx.sync_irql);
    std::lock_guard guard(st->holdoff_lock);
    const bool first = st->watchers[source]++ == 0;
    st->rearm_mode[source] = rearm;
    if (source == kSourcePanel) {
        if (ctx.hal) set_panel_armed(*ctx.hal, true);
        return;
    }
    if (source == kSourceBusError) st->reported_bus_errors = st->bus_errors;
    const SourceBits& bits = kSourceBits[source];
    if (bits.enable == kNone) return;
    // Later chips only: the mailboxes and location monitors.
    if (source >= 18 && st->revision == 0) return;
    st->held_off &= ~(1u << source);
    // A status left from before anyone watched is not an occurrence.
    if (first) st->write(bits.clear, 1);
    st->write(bits.enable, 1);
}

void Vendor_Disable_Source(VendorContext& ctx, unsigned source) {
    UniverseState* st = state_of(ctx);
    if (!st || !st->owned || !valid_event_source(source)) return;
    reenable_held_off(ctx, *st);
    if (source == kSourcePanel && !panel_row(ctx, *st)) return;
    PurposeIrqlGuard sync(kIrqlPurposeSynchronise, ctx.sync_irql);
    std::lock_guard guard(st->holdoff_lock);
    // More disables than enables must not wrap the count.
    if (st->watchers[source] == 0 || --st->watchers[source] != 0) return;
    if (source == kSourcePanel) {
        if (ctx.hal) set_panel_armed(*ctx.hal, false);
        return;
    }
    const SourceBits& bits = kSourceBits[source];
    if (bits.enable == kNone || (source >= 18 && st->revision == 0)) return;
    st->write(bits.enable, 0);
}

void Vendor_Rearm_Source(VendorContext& ctx, unsigned source) {
    UniverseState* st = state_of(ctx);
    if (!st || !st->owned || !rearmable(source)) return;
    if (source >= 18 && st->revision == 0) return;
    std::lock_guard guard(st->holdoff_lock);
    if (!st->watchers[source]) return;
    st->write(kSourceBits[source].clear, 1);
    st->write(kSourceBits[source].enable, 1);
}

void reset_event_sources(UniverseState& st) {
    std::lock_guard guard(st.holdoff_lock);
    st.watchers = {};
    st.rearm_mode = {};
    st.captured_vector = {};
    st.iack_error = {};
    st.held_off = 0;
    st.panel_pressed = false;
    st.reported_bus_errors = st.bus_errors;
}

}  // namespace tarnwick::backends::universe

// Event sources of the TSI148: watching them (enable, disable, rearm), the
// interrupt routine that finds the next pending one and acknowledges VME
// levels through the VIACK registers, the vectors it captured, and the
// ACFAIL/SYSFAIL hold-off.

#include <mutex>

#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/tsi148/backend.h"
#include "platform/kernel.h"

namespace tarnwick::backends::tsi148 {
namespace {

constexpr Field kNone = static_cast<Field>(0);

// Per source 1..26: its INTS, INTEN and INTC bits (none for the panel
// switch 9, bus ownership 16 and the core's timer 17; VME levels have no
// clear bit, their acknowledge clears them).
struct SourceBits {
    Field status = kNone;
    Field enable = kNone;
    Field clear = kNone;
};
constexpr std::array<SourceBits, 27> kSourceBits = {{
    {},
    {INTS_IRQ1S, INTEN_IRQ1EN, kNone},
    {INTS_IRQ2S, INTEN_IRQ2EN, kNone},
    {INTS_IRQ3S, INTEN_IRQ3EN, kNone},
    {INTS_IRQ4S, INTEN_IRQ4EN, kNone},
    {INTS_IRQ5S, INTEN_IRQ5EN, kNone},
    {INTS_IRQ6S, INTEN_IRQ6EN, kNone},
    {INTS_IRQ7S, INTEN_IRQ7EN, kNone},
    {INTS_ACFLS, INTEN_ACFLEN, INTC_ACFLC},
    {},
    {INTS_VERRS, INTEN_VERREN, INTC_VERRC},
    {INTS_SYSFLS, INTEN_SYSFLEN, INTC_SYSFLC},
    {INTS_VIES, INTEN_VIEEN, INTC_VIEC},
    {INTS_IACKS, INTEN_IACKEN, INTC_IACKC},
    {INTS_PERRS, INTEN_PERREN, INTC_PERRC},
    {INTS_DMA0S, INTEN_DMA0EN, INTC_DMA0C},
    {},
    {},
    {INTS_MB0S, INTEN_MB0EN, INTC_MB0C},
    {INTS_MB1S, INTEN_MB1EN, INTC_MB1C},
    {INTS_MB2S, INTEN_MB2EN, INTC_MB2C},
    {INTS_MB3S, INTEN_MB3EN, INTC_MB3C},
    {INTS_LM0S, INTEN_LM0EN, INTC_LM0C},
    {INTS_LM1S, INTEN_LM1EN, INTC_LM1C},
    {INTS_LM2S, INTEN_LM2EN, INTC_LM2C},
    {INTS_LM3S, INTEN_LM3EN, INTC_LM3C},
    {INTS_DMA1S, INTEN_DMA1EN, INTC_DMA1C},
}};

constexpr Field kAcknowledge[8] = {kNone, VIACK1_D8, VIACK2_D8, VIACK3_D8, VIACK4_D8, VIACK5_D8, VIACK6_D8, VIACK7_D8};
constexpr Field kMailbox[4] = {GCSR_MBOX0_MBOX, GCSR_MBOX1_MBOX, GCSR_MBOX2_MBOX, GCSR_MBOX3_MBOX};

constexpr unsigned kSourceAcfail = 8;
constexpr unsigned kSourceBusError = 10;
constexpr unsigned kSourceSysfail = 11;
constexpr std::int64_t kSecond = 10'000'000;  // clock units of 100 ns

// The bit of a field inside its register.
std::uint32_t bit_of(Field f) { return 1u << tsi148_field_table().field(f)->shift; }

// One pass over the sources in their order, 1 to 26.
class IsrPass {
public:
    IsrPass(VendorContext& ctx, Tsi148State& st) : ctx_(ctx), st_(st) {
        std::lock_guard guard(st.source_lock);
        watchers_ = st.watchers;
        rearm_ = st.rearm_mode;
    }

    std::uint16_t run() {
        error_poll(ctx_, st_);
        const std::uint32_t ints = st_.read_word(INTS_DMA1S);
        const std::uint32_t inten = st_.read_word(INTEN_DMA1EN);
        for (unsigned source = 1; source <= kLastEventSource; ++source) {
            const SourceBits& bits = kSourceBits[source];
            if (bits.status == kNone || !(ints & bit_of(bits.status))) continue;
            if (source == kSourceAcfail) {
                if (!(inten & bit_of(bits.enable))) continue;
                st_.write(bits.enable, 0);
                st_.write(bits.clear, 1);
                start_holdoff_timer(ctx_, st_);
                if (watched(source)) return static_cast<std::uint16_t>(source);
                continue;
            }
            if (source == kSourceSysfail) {
                // Our own SYSFAIL drive off; a SYSFAIL another board keeps
                // asserting is held off until the re-enable.
                st_.write(VCTRL_SFAILAI, 0);
                st_.write(bits.clear, 1);
                if (!(inten & bit_of(bits.enable))) continue;
                st_.write(bits.enable, 0);
                start_holdoff_timer(ctx_, st_);
                if (watched(source)) return static_cast<std::uint16_t>(source);
                continue;
            }
            if (source <= 7) {
                // The 8-bit read of VIACKn is the acknowledge cycle.
                const std::uint32_t vector = st_.read(kAcknowledge[source]);
                const std::uint32_t veat = st_.read_word(VEAT_VES);
                capture(source, vector,
                        Tsi148State::field_of(VEAT_VES, veat) && Tsi148State::field_of(VEAT_BERR, veat));
            } else if (source >= 18 && source <= 21) {
                capture(source, st_.read(kMailbox[source - 18]), false);
            } else {
                capture(source, 0, false);
            }
            if (rearm_[source] != 0) st_.write(bits.enable, 0);
            // The status is cleared whatever the rearm mode: a latched one
            // left set would be found again on every pass.
            if (bits.clear != kNone) st_.write(bits.clear, 1);
            if (!watched(source)) continue;
            if (source == kSourceBusError) st_.reported_bus_errors = st_.bus_errors;
            return static_cast<std::uint16_t>(source);
        }
        error_poll(ctx_, st_);
        if (!watched(kSourceBusError) || st_.bus_errors == st_.reported_bus_errors) return 0;
        st_.reported_bus_errors = st_.bus_errors;
        return kSourceBusError;
    }

private:
    bool watched(unsigned source) const { return watchers_[source] != 0; }

    void capture(unsigned source, std::uint32_t vector, bool error) {
        std::lock_guard guard(st_.source_lock);
        st_.captured_vector[source] = vector;
        st_.iack_error[source] = error;
    }

    VendorContext& ctx_;
    Tsi148State& st_;
    std::array<unsigned, 27> watchers_{};
    std::array<std::uint8_t, 27> rearm_{};
};

}  // namespace

std::uint16_t Vendor_Isr(VendorContext& ctx) {
    Tsi148State* st = state_of(ctx);
    if (!st || !st->owned) return 0;
    return IsrPass(ctx, *st).run();
}

std::uint32_t Vendor_Get_Vector(VendorContext& ctx, unsigned source, std::uint8_t* bus_error) {
    Tsi148State* st = state_of(ctx);
    if (bus_error) *bus_error = 0;
    if (!st || !valid_event_source(source)) return 0;
    std::lock_guard guard(st->source_lock);
    if (bus_error) *bus_error = st->iack_error[source] ? 1 : 0;
    return st->captured_vector[source];
}

void Vendor_Enable_Source(VendorContext& ctx, unsigned source, const std::array<std::uint32_t, 4>&,
                          std::uint8_t rearm) {
    Tsi148State* st = state_of(ctx);
    if (!st || !st->owned || !valid_event_source(source)) return;
    PurposeIrqlGuard sync(kIrqlPurposeSynchronise, ctx.sync_irql);
    std::lock_guard guard(st->source_lock);
    ++st->watchers[source];
    st->rearm_mode[source] = rearm;
    if (source == kSourceBusError) st->reported_bus_errors = st->bus_errors;
    // Enabling any source lets the next hold-off check re-enable at once.
    st->next_reenable.reset();
    const SourceBits& bits = kSourceBits[source];
    if (bits.enable == kNone) return;
    st->write(bits.enable, 0);
    if (bits.clear != kNone) st->write(bits.clear, 1);
    st->write(bits.enable, 1);
}

void Vendor_Disable_Source(VendorContext& ctx, unsigned source) {
    Tsi148State* st = state_of(ctx);
    if (!st || !st->owned || !valid_event_source(source)) return;
    holdoff_check(ctx, *st);
    PurposeIrqlGuard sync(kIrqlPurposeSynchronise, ctx.sync_irql);
    std::lock_guard guard(st->source_lock);
    // More disables than enables must not wrap the count.
    if (st->watchers[source] == 0 || --st->watchers[source] != 0) return;
    st->rearm_mode[source] = 0;
    st->captured_vector[source] = 0;
    st->iack_error[source] = false;
    if (kSourceBits[source].enable != kNone) st->write(kSourceBits[source].enable, 0);
}

void Vendor_Rearm_Source(VendorContext& ctx, unsigned source) {
    Tsi148State* st = state_of(ctx);
    if (!st || !st->owned || !valid_event_source(source)) return;
    std::lock_guard guard(st->source_lock);
    const SourceBits& bits = kSourceBits[source];
    if (!st->watchers[source] || bits.enable == kNone) return;
    if (bits.clear != kNone) st->write(bits.clear, 1);
    st->write(bits.enable, 1);
}

void reset_event_sources(Tsi148State& st) {
    std::lock_guard guard(st.source_lock);
    st.watchers = {};
    st.rearm_mode = {};
    st.captured_vector = {};
    st.iack_error = {};
    st.next_reenable.reset();
}

void holdoff_check(VendorContext& ctx, Tsi148State& st) {
    if (!ctx.kernel || !st.owned || !st.interrupts_connected) return;
    std::lock_guard guard(st.source_lock);
    const std::int64_t now = ctx.kernel->clock().interrupt_time();
    const bool watched = st.watchers[kSourceAcfail] || st.watchers[kSourceSysfail];
    if (st.next_reenable && now < *st.next_reenable) {
        // Too soon: the timer comes back when the second is up, so a held
        // off source is not left off until some other check.
        if (watched && st.holdoff_timer)
            st.holdoff_timer->set(platform::Timeout::relative(*st.next_reenable - now), 0, st.holdoff_dpc.get());
        return;
    }
    st.next_reenable = now + kSecond;
    // The status the routine could not clear while the line was asserted
    // is cleared first: a line released during the hold-off is no new
    // occurrence (one still asserted latches again).
    for (unsigned source : {kSourceAcfail, kSourceSysfail})
        if (st.watchers[source]) {
            st.write(kSourceBits[source].clear, 1);
            st.write(kSourceBits[source].enable, 1);
        }
}

void start_holdoff_timer(VendorContext& ctx, Tsi148State& st) {
    if (!ctx.kernel) return;
    if (!st.holdoff_timer) {
        st.holdoff_dpc = std::make_unique<platform::Dpc>(
            ctx.kernel->dpcs(), [&ctx, &st](platform::Dpc&, void*, void*, void*) { holdoff_check(ctx, st); });
        st.holdoff_timer = std::make_unique<platform::Timer>(ctx.kernel->dispatcher());
    }
    st.holdoff_timer->set(platform::Timeout::after(std::chrono::milliseconds(500)), 0, st.holdoff_dpc.get());
}

}  // namespace tarnwick::backends::tsi148

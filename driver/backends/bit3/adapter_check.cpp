// The adapter check: the PCI card, the link to the VME side and the remote
// card's reset, at the levels bring-up and the status timer run it; and the
// 1.5 s status timer that finds the link gone and brings the adapter back
// (its map registers included) when the VME side returns.

#include "driver/backends/bit3/backend.h"
#include "platform/kernel.h"

namespace tarnwick::backends::bit3 {
namespace {

// The card's defaults: decoding, bus mastering for the VME window onto PC
// memory, parity and system error reporting.
constexpr FieldWrite kDefaultList[] = {
    image_only(PCI_CMD_IO, 1),     image_only(PCI_CMD_MEMORY, 1), image_only(PCI_CMD_MASTER, 1),
    image_only(PCI_CMD_PARITY, 1), send(PCI_CMD_SERR, 1),         kEndOfBatch,
};

// The local side quiet: no programmed interrupt to the VME side, the
// latched status and the programmed interrupt cleared, the interrupts and
// the test bit off, DMA stopped.
constexpr FieldWrite kQuietList[] = {
    image_only(LOC_CMD1_SND_PT_INT, 0),
    image_only(LOC_CMD1_CLR_PR_INT, 1),
    send(LOC_CMD1_CLR_STATUS, 1),
    image_only(LOC_INT_CTRL_NORMAL_INT_EN, 0),
    image_only(LOC_INT_CTRL_ERROR_INT_EN, 0),
    send(LOC_INT_CTRL_INT_SELECT, 0),
    send(LOC_CMD2_INT_TEST, 0),
    image_only(DMA_CMD_START, 0),
    image_only(DMA_CMD_TO_VME, 0),
    image_only(DMA_CMD_DONE_INT_EN, 0),
    send(DMA_CMD_BLOCK_MODE, 0),
    kEndOfBatch,
};

constexpr Field kConfigFields[] = {PCI_ID_VENDOR, PCI_CMD_IO,   PCI_CLASS_REVISION, PCI_MISC_CACHE_LINE, PCI_BAR0_IO,
                                   PCI_BAR1,      PCI_BAR2_MAP, PCI_BAR3_WINDOW,    PCI_SUBSYS_VENDOR,   PCI_INT_LINE};
constexpr Field kLocalFields[] = {
    LOC_CMD1_SND_PT_INT, LOC_INT_CTRL_NORMAL_INT_EN, LOC_STATUS_PARITY_ERR,  LOC_INT_STATUS_VME_IRQ,  LOC_CMD2_INT_TEST,
    DMA_CMD_TO_VME,      DMA_STATUS_CLEAR,           DMA_LOCAL_ADDR_ADDRESS, DMA_REMOTE_ADDR_ADDRESS, DMA_COUNT_COUNT};

std::int64_t now(VendorContext& ctx) { return ctx.kernel ? ctx.kernel->clock().interrupt_time() : 0; }

// Pulses a write-only bit of the remote card: 1, then 0.
void pulse(Bit3State& st, Field f) {
    st.write(f, 1);
    st.write(f, 0);
}

// The map registers from the shadow again (0..12287; the rest steers
// nothing and stays invalid).
void rewrite_map_registers(Bit3State& st) {
    for (unsigned n = 0; n < kShadowed; ++n) st.write_map(n, st.shadow.word(n));
}

void warn_about_timeouts(VendorContext& ctx) {
    if (!ctx.parameters) return;
    const std::uint32_t berr = ctx.parameters->BERRTIMEOUT, barb = ctx.parameters->BARBTIMEOUT;
    if (berr != driver::kNotSet && berr != 0 && berr != 48)
        TW_BACKEND_REPORT(ctx, kWarning,
                          "Bit3 617 can only offer 0 or 48 microsecond bus error timeouts. Use Helmcraft Settings.");
    if (barb != driver::kNotSet && barb != 0)
        TW_BACKEND_REPORT(ctx, kWarning, "ERROR: This board does not have a bus arbitration timeout.");
}

}  // namespace

CheckResult check_adapter(VendorContext& ctx, Bit3State& st, int level, bool report) {
    // 1. The PCI side.
    if (st.read(PCI_ID_VENDOR) != kVendor) {
        if (report) TW_BACKEND_REPORT(ctx, kError, "Couldn't detect the PCI side of the Bit3 PCI/VME Bridge");
        return CheckResult::pci_side_missing;
    }
    std::lock_guard guard(st.link_lock);
    // 2. The configuration header and the local registers as they are.
    if (level > 5) {
        for (Field f : kConfigFields) st.read(f);
        st.engine.apply_batch(st.instance, kDefaultList);
        for (Field f : kLocalFields) st.read(f);
    }
    // 3. Everything off, and a reset of the remote card asked for.
    if (level > 4) {
        st.shadow.reset();
        for (unsigned n = 0; n < kMapRegisters; ++n) st.write_map(n, kInvalid);
        st.engine.apply_batch(st.instance, kQuietList);
        warn_about_timeouts(ctx);
        st.link.reset_pending = true;
    }
    // 4. The link.
    if (st.read(LOC_STATUS_NO_CONNECT)) {
        if (report) TW_BACKEND_REPORT(ctx, kError, "Couldn't detect VME side of Bit3 (cable or VME chassis off?)");
        st.link.down = true;
        // Whatever is at the other end when it comes back needs a reset.
        st.link.reset_pending = true;
        st.link.reset_start.reset();
        return CheckResult::vme_side_failed;
    }
    // 5. The remote card.
    const std::uint32_t id = st.read(REM_CARD_ID_CARD_ID);
    if (id != 0x80) {
        if (report) TW_BACKEND_REPORT(ctx, kError, "VME side of Bit3 reported adaptor %xh, not VME adapter?", id);
        return CheckResult::vme_side_failed;
    }
    // 6. Its reset, and the time it takes.  A card that is not ready and
    // not in a reset lost its power since (it waits for a reset then).
    if (!st.link.reset_start && !st.read(REM_STATUS_READY)) st.link.reset_pending = true;
    if (st.link.reset_pending || level > 3) {
        pulse(st, REM_CMD1_RESET);
        st.link.reset_pending = false;
        st.link.reset_start = now(ctx);
        return CheckResult::reset_in_progress;
    }
    if (!st.link.reset_start) return CheckResult::ok;
    if (now(ctx) - *st.link.reset_start < kStatusPeriod) return CheckResult::reset_in_progress;
    // 7. The reset is over: the remote card set up again, the map registers
    // restored and the interrupts on.
    st.link.reset_start.reset();
    if (!st.read(REM_STATUS_READY)) {
        if (report) TW_BACKEND_REPORT(ctx, kError, "Bit3 VME adapter didn't reset.");
        return CheckResult::vme_side_failed;
    }
    st.read(REM_STATUS_BUS_LOCKED);
    pulse(st, REM_CMD1_CLR_PT_INT);
    st.image(REM_CMD1_SYSRESET_EN, 0);
    st.image(REM_CMD1_LOCK_BUS, bus_locked(st) ? 1 : 0);  // a code 12 lock holds on
    st.write(REM_CMD1_IACK_LEVEL, 0);
    pulse(st, DMA_STATUS_CLEAR);
    rewrite_map_registers(st);
    st.image(LOC_INT_CTRL_NORMAL_INT_EN, 1);
    st.write(LOC_INT_CTRL_ERROR_INT_EN, 1);
    return CheckResult::ok;
}

void status_tick(VendorContext& ctx, Bit3State& st) {
    // A running transfer or open has the adapter: the next tick looks.
    std::unique_lock busy(st.lock, std::try_to_lock);
    if (!busy.owns_lock() || !st.instance) return;
    bool was_down, first;
    {
        std::lock_guard guard(st.link_lock);
        was_down = st.link.down;
        first = !st.link.checked;
        st.link.checked = true;
    }
    const CheckResult r = check_adapter(ctx, st, kCheckStatus, !was_down);
    std::lock_guard guard(st.link_lock);
    if (r != CheckResult::ok) {
        st.link.down = true;
        return;
    }
    st.link.down = false;
    if (was_down && !first) TW_BACKEND_REPORT(ctx, kError, "Bit3 VME Interface Restored.");
}

void start_status_timer(VendorContext& ctx, Bit3State& st) {
    if (!ctx.kernel) return;
    if (!st.status_timer) {
        st.status_dpc = std::make_unique<platform::Dpc>(
            ctx.kernel->dpcs(), [&ctx, &st](platform::Dpc&, void*, void*, void*) { status_tick(ctx, st); });
        st.status_timer = std::make_unique<platform::Timer>(ctx.kernel->dispatcher());
    }
    st.status_timer->set(platform::Timeout::relative(kStatusPeriod), kStatusPeriodMs, st.status_dpc.get());
}

}  // namespace tarnwick::backends::bit3

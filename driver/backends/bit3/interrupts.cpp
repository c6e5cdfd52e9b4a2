// Event sources of the adapter: watchers by source, and the interrupt
// routine that finds what the adapter's status shows (its errors, the
// programmed interrupt from the VME side, the VME levels its jumpers pass)
// and acknowledges VME levels through the remote card.

#include "driver/backends/bit3/backend.h"

namespace tarnwick::backends::bit3 {
namespace {

constexpr std::uint16_t kSourceBusError = 10;
constexpr std::uint16_t kSourceProgrammed = 12;
constexpr std::uint32_t kLrc = 0x02, kTimeout = 0x04, kProgrammed = 0x20, kRemoteBusError = 0x40, kParity = 0x80;

bool watched(Bit3State& st, unsigned source) {
    std::lock_guard guard(st.sources_lock);
    return st.watchers[source] > 0;
}

// The interrupt routine inside: Vendor_Shutdown waits for it to leave.
class Inside {
public:
    explicit Inside(Bit3State& st) : st_(st) { st_.in_interrupt.fetch_add(1); }
    ~Inside() { st_.in_interrupt.fetch_sub(1); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    bool live() const { return st_.live.load(); }

private:
    Bit3State& st_;
};

}  // namespace

void report_bus_error(VendorContext& ctx) {
    if (ctx.mapped_bus_error) ctx.mapped_bus_error(kBusErrorAddressUnknown);
}

std::uint8_t handle_errors(VendorContext& ctx, Bit3State& st) {
    std::uint32_t status, errors;
    {
        std::lock_guard guard(st.status_lock);
        status = st.read_word(LOC_STATUS_NO_CONNECT);
        errors = status & (kLrc | kTimeout | kRemoteBusError | kParity);
        if (errors) {
            st.write(LOC_CMD1_CLR_STATUS, 1);
            // A transfer that looks at the status now finds them here.
            st.cleared_errors.fetch_or(static_cast<std::uint8_t>(errors));
        }
    }
    if (errors & kLrc) {
        TW_BACKEND_REPORT(ctx, kWarning, "DMA LRC Error: Bit3 PCI - VME.");
        report_bus_error(ctx);
    }
    if (errors & kTimeout) {
        TW_BACKEND_REPORT(ctx, kWarning, "Interface Timeout: Bit3 PCI - VME.");
        st.read(REM_CARD_ID_CARD_ID);
        report_bus_error(ctx);
    }
    if (errors & kRemoteBusError) {
        ++st.bus_errors;
        report_bus_error(ctx);
    }
    if (errors & kParity) {
        ++st.bus_errors;
        TW_BACKEND_REPORT(ctx, kWarning, "Cable Parity Error: Bit3 PCI - VME.");
        report_bus_error(ctx);
    }
    // Source 10 is a VME bus error (or a parity error on the way), and only
    // for its watchers; the interrupt routine reports it at its next call
    // that has no other source to report.
    if ((errors & (kRemoteBusError | kParity)) && watched(st, kSourceBusError)) st.bus_error_due = true;
    return static_cast<std::uint8_t>(status);
}

std::uint16_t Vendor_Isr(VendorContext& ctx) {
    Bit3State* stp = state_of(ctx);
    if (!stp) return 0;
    Bit3State& st = *stp;
    const Inside inside(st);
    if (!inside.live()) return 0;
    if (st.bus_error_due.exchange(false)) return kSourceBusError;
    if (!st.read(LOC_INT_CTRL_INT_PENDING)) return 0;
    const std::uint8_t status = handle_errors(ctx, st);
    if (status & kProgrammed) {
        st.write(LOC_CMD1_CLR_PR_INT, 1);
        if (watched(st, kSourceProgrammed)) return kSourceProgrammed;
        TW_BACKEND_REPORT(ctx, kWarning, "Got Bit3 VME PR Interrupt, but no handler!");
    }
    if (st.bus_error_due.exchange(false)) return kSourceBusError;
    const std::uint32_t levels = st.read(LOC_INT_STATUS_VME_IRQ) << 1;
    for (unsigned level = 7; level >= 1; --level) {
        if (!(levels >> level & 1)) continue;
        st.write(REM_CMD1_IACK_LEVEL, level);
        const std::uint32_t vector = st.read(REM_IACK_VECTOR);
        {
            std::lock_guard guard(st.sources_lock);
            st.vectors[level] = vector;
            if (st.watchers[level] > 0) return static_cast<std::uint16_t>(level);
        }
        TW_BACKEND_REPORT(ctx, kWarning, "Got Bit3 VME Interrupt %d, but no handler! (jumpers ok?)", level);
    }
    return 0;
}

std::uint32_t Vendor_Get_Vector(VendorContext& ctx, unsigned source, std::uint8_t* bus_error) {
    if (bus_error) *bus_error = 0;
    Bit3State* st = state_of(ctx);
    if (!st || source < 1 || source > 7) return 0;
    std::lock_guard guard(st->sources_lock);
    return st->vectors[source];
}

void Vendor_Enable_Source(VendorContext& ctx, unsigned source, const std::array<std::uint32_t, 4>&,
                          std::uint8_t rearm) {
    Bit3State* st = state_of(ctx);
    if (!st || !valid_event_source(source)) return;
    std::lock_guard guard(st->sources_lock);
    ++st->watchers[source];
    st->rearm_mode[source] = rearm;
}

void Vendor_Disable_Source(VendorContext& ctx, unsigned source) {
    Bit3State* st = state_of(ctx);
    if (!st || !valid_event_source(source)) return;
    std::lock_guard guard(st->sources_lock);
    if (st->watchers[source] > 0) --st->watchers[source];
}

// The adapter's routing is fixed by its jumpers: there is nothing to
// turn back on.
void Vendor_Rearm_Source(VendorContext&, unsigned) {}

}  // namespace tarnwick::backends::bit3

// The error poll: the VME master's error log, the latched PCI, PCI-X and
// CR/CSR status bits and the PCI side's error log, each reported, cleared
// and counted as a bus error; run by the interrupt routine, once a second
// while handles are open, and for control code 15.

#include <mutex>

#include "driver/backends/tsi148/backend.h"
#include "platform/kernel.h"

namespace tarnwick::backends::tsi148 {
namespace {

struct StatusBit {
    Field status, clear;
    const char* text;
};

// Latched bits that clear by writing one.
constexpr StatusBit kClearedBits[] = {
    {PCFS_CSR_RCVTA, PCFS_CSR_RCVTA_CLR, "TSI148 Received Target Abort."},
    {PCFS_CSR_RCVMA, PCFS_CSR_RCVMA_CLR, "TSI148 Received Master Abort."},
    {PCFS_CSR_SIGSE, PCFS_CSR_SIGSE_CLR, "TSI148 Signalled System Error."},
    {PCFS_PCIXSTAT_SCD, PCFS_PCIXSTAT_SCD_CLR, "TSI148 Split Completion Discarded."},
    {PCFS_PCIXSTAT_USC, PCFS_PCIXSTAT_USC_CLR, "TSI148 Unexpected Split Completion."},
    {PCFS_PCIXSTAT_RSCEM, PCFS_PCIXSTAT_RSCEM_CLR, "TSI148 Rxd Split Completion Error Message."},
    {CSRBCR_BERRSC, CSRBCR_BERRSC_CLR, "TSI148 CRCSR Bus error."},
    {CSRBCR_LRSTC, CSRBCR_LRSTC_CLR, "TSI148 Detected Local Reset."},
};

// Status bits the chip gives no way to clear: reported once each time they
// come on.
constexpr StatusBit kHeldBits[] = {
    {PCSR_MRCE, PCSR_MRCE, "TSI148 Max Retry Count set and was exceeded."},
    {PCSR_DTTE, PCSR_DTTE, "TSI148 Delayed Transaction Timeout Error."},
    {PCSR_SRTE, PCSR_SRTE, "TSI148 Split response timeout error."},
    {CSRBCR_BDFAILS, CSRBCR_BDFAILS, "TSI148 CRCSR Board Fail Set!"},
};

const char* yes_no(std::uint32_t v) { return v ? "Yes" : "No "; }

}  // namespace

bool error_poll(VendorContext& ctx, Tsi148State& st) {
    if (!st.owned || !st.instance) return false;
    const std::uint32_t before = st.bus_errors;
    using S = Tsi148State;

    // 1. The VME master's error log.
    const std::uint32_t veat = st.read_word(VEAT_VES);
    if (S::field_of(VEAT_VES, veat)) {
        const std::uint64_t address = std::uint64_t{st.read(VEAU_VEAU)} << 32 | st.read(VEAL_VEAL);
        TW_BACKEND_REPORT(ctx, kWarning,
                          "VME Master Error at %wxh, AM %xh XAM %xh Iack: %d DS0,1_ %d,%d write_ %d Lword_ %d Berr_ %d "
                          "2eST,OT %d,%d. Error Log Overflow: %s ",
                          address, S::field_of(VEAT_AM, veat), S::field_of(VEAT_XAM, veat),
                          S::field_of(VEAT_IACK, veat), S::field_of(VEAT_DS0, veat), S::field_of(VEAT_DS1, veat),
                          S::field_of(VEAT_WRITE, veat), S::field_of(VEAT_LWORD, veat), S::field_of(VEAT_BERR, veat),
                          S::field_of(VEAT_2EST, veat), S::field_of(VEAT_2EOT, veat),
                          yes_no(S::field_of(VEAT_VEOF, veat)));
        st.write(VEAT_VESCL, 1);
        ++st.bus_errors;
        // The mapped files hear of it from the interrupt routine too (the
        // core only queues its DPC): otherwise an error the routine logs
        // first would never reach their window messages.
        if (ctx.mapped_bus_error) ctx.mapped_bus_error(address);
    }

    // 2. Latched PCI, PCI-X and CR/CSR status.
    if (st.read(PCFS_CSR_DPE)) {
        st.write(PCFS_CSR_DPE_CLR, 1);
        ++st.bus_errors;
        if (st.report_parity) {
            if (++st.parity_reports > 10) {
                TW_BACKEND_REPORT(
                    ctx, kWarning,
                    "Chronic TSI148 PCFS PCI DPE Bus parity error. Disabling further notices.  Reboot to redect.");
                st.report_parity = false;
            } else {
                TW_BACKEND_REPORT(ctx, kWarning, "Data parity error while TSI148 PCI master (DPE).");
            }
        }
    }
    for (const StatusBit& b : kClearedBits)
        if (st.read(b.status)) {
            TW_BACKEND_REPORT(ctx, kWarning, "%s", b.text);
            st.write(b.clear, 1);
            ++st.bus_errors;
        }
    for (std::size_t i = 0; i < std::size(kHeldBits); ++i) {
        const bool on = st.read(kHeldBits[i].status) != 0;
        const std::uint32_t bit = 1u << i;
        if (on && !(st.held_reported & bit)) {
            TW_BACKEND_REPORT(ctx, kWarning, "%s", kHeldBits[i].text);
            ++st.bus_errors;
        }
        st.held_reported = on ? st.held_reported | bit : st.held_reported & ~bit;
    }
    // This board's SYSFAIL driven by its board fail: released.
    if (st.read(CSRBCR_SFAILC) && st.read(CSRBCR_BDFAILS)) {
        TW_BACKEND_REPORT(ctx, kWarning, "TSI148 CRCSR System Fail Set!");
        st.write(CSRBCR_SFAILC_CLR, 1);
        ++st.bus_errors;
    }

    // 3. The PCI side's error log.
    const std::uint32_t edpat = st.read_word(EDPAT_EDPST);
    if (S::field_of(EDPAT_EDPST, edpat)) {
        const std::uint64_t address = std::uint64_t{st.read(EDPAU_EDPAU)} << 32 | st.read(EDPAL_EDPAL);
        TW_BACKEND_REPORT(
            ctx, kWarning,
            "PCIX Bus error at %wxh Attribute: %xh, Split Comp. Msg %d: %xh, Cmd %xh, CBE Attr: %xh, Dly "
            "Tx Timout %d, \t  Rxd abort (targ %d, mstr %d) Retry Exceded %d Parity Err %d Data Parity "
            "Err %d, Split Response TimeO %d \t  Unexpected Split Compl %d, Split Comp Discard %d, PCI err "
            "overflow %s",
            address, st.read(EDPXA_EDPXA), S::field_of(EDPAT_SCEM, edpat), st.read(EDPXS_EDPXS),
            S::field_of(EDPAT_COMM, edpat), S::field_of(EDPAT_CBEA, edpat), S::field_of(EDPAT_DTT, edpat),
            S::field_of(EDPAT_RTA, edpat), S::field_of(EDPAT_RMA, edpat), S::field_of(EDPAT_MRC, edpat),
            S::field_of(EDPAT_DPE, edpat), S::field_of(EDPAT_DPED, edpat), S::field_of(EDPAT_SRT, edpat),
            S::field_of(EDPAT_USC, edpat), S::field_of(EDPAT_SCD, edpat), yes_no(S::field_of(EDPAT_EDPOF, edpat)));
        st.write(EDPAT_EDPCL, 1);
        ++st.bus_errors;
    }
    return st.bus_errors != before;
}

void start_error_poll(VendorContext& ctx, Tsi148State& st) {
    if (!ctx.kernel) return;
    if (!st.poll_timer) {
        st.poll_dpc =
            std::make_unique<platform::Dpc>(ctx.kernel->dpcs(), [&ctx, &st](platform::Dpc&, void*, void*, void*) {
                // An open or close in progress polls for itself; nothing waits here.
                std::unique_lock guard(st.lock, std::try_to_lock);
                if (guard.owns_lock()) error_poll(ctx, st);
            });
        st.poll_timer = std::make_unique<platform::Timer>(ctx.kernel->dispatcher());
    }
    if (!st.poll_timer->armed())
        st.poll_timer->set(platform::Timeout::after(std::chrono::seconds(1)), 1000, st.poll_dpc.get());
}

void stop_error_poll(Tsi148State& st) {
    if (st.poll_timer) st.poll_timer->cancel();
    if (st.poll_dpc) st.poll_dpc->remove();
}

}  // namespace tarnwick::backends::tsi148

// The chip's reset to the driver's defaults, the PCI status poll, the
// byte-swap manager and the control codes of bring-up and bus ownership.

#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/universe/backend.h"
#include "driver/config/parameters.h"
#include "platform/hal/hal.h"

namespace tarnwick::backends::universe {
namespace {

// Fields a program's field write (code 9) may not change: where the DMA
// engine reaches into PCI memory (its PCI address, its command packets),
// the VME slave images, the register access image and the CR/CSR image.
// Each would let the bus reach host memory beside the slave RAM the driver
// offers; the driver alone programs them.
bool program_may_not_write(const UniverseState& st, std::uint32_t field) {
    const FieldDef* d = st.table ? st.table->field(field) : nullptr;
    if (d == nullptr) return false;  // the engine refuses unknown numbers itself
    const std::uint32_t r = d->register_offset;
    constexpr std::uint32_t kDla = 0x208, kDcpp = 0x218, kVraiCtl = 0xF70, kVraiBs = 0xF74, kVcsrCtl = 0xF80,
                            kVcsrTo = 0xF84, kVcsrBs = 0xFFC;
    if (r == kDla || r == kDcpp || r == kVraiCtl || r == kVraiBs || r == kVcsrCtl || r == kVcsrTo || r == kVcsrBs)
        return true;
    // VSI0-3 at F00h, F14h, F28h, F3Ch; VSI4-7 at F90h, FA4h, FB8h, FCCh: four registers each.
    for (const std::uint32_t first : {0xF00u, 0xF90u})
        for (std::uint32_t image = 0; image < 4; ++image)
            if (r >= first + image * 0x14 && r < first + image * 0x14 + 0x10) return true;
    return false;
}

// The default register list, in order; within a register the earlier fields
// go to the image only and the last one sends the register once.
constexpr FieldWrite kDefaults[] = {
    image_only(PCI_CSR_MS, 1),
    image_only(PCI_CSR_BM, 1),
    image_only(PCI_CSR_PERESP, 0),
    image_only(PCI_CSR_SERR_EN, 0),
    image_only(PCI_CSR_D_PE_CLR, 1),
    image_only(PCI_CSR_S_SERR_CLR, 1),
    image_only(PCI_CSR_R_MA_CLR, 1),
    image_only(PCI_CSR_R_TA_CLR, 1),
    image_only(PCI_CSR_S_TA_CLR, 1),
    send(PCI_CSR_DP_D_CLR, 1),
#define TW_LSI_DEFAULTS(n)                                                                                   \
    image_only(LSI##n##_CTL_EN, 0), image_only(LSI##n##_CTL_PWEN, 1), image_only(LSI##n##_CTL_VDW, 2),       \
        image_only(LSI##n##_CTL_VAS, 2), image_only(LSI##n##_CTL_PGM, 0), image_only(LSI##n##_CTL_SUPER, 0), \
        image_only(LSI##n##_CTL_VCT, 0), send(LSI##n##_CTL_LAS, 0)
    TW_LSI_DEFAULTS(0),
    TW_LSI_DEFAULTS(1),
    TW_LSI_DEFAULTS(2),
    TW_LSI_DEFAULTS(3),
#undef TW_LSI_DEFAULTS
    send(SCYC_CTL_SCYC, 0),
    image_only(SLSI_EN, 0),
    image_only(SLSI_PWEN, 1),
    image_only(SLSI_VDW, 0xF),
    image_only(SLSI_SUPER, 0),
    image_only(SLSI_PGM, 0),
    send(SLSI_LAS, 0),
    send(L_CMDERR_L_STAT_CLR, 1),
    image_only(DCTL_L2V, 0),
    image_only(DCTL_VDW, 2),
    image_only(DCTL_VAS, 2),
    image_only(DCTL_PGM, 0),
    image_only(DCTL_SUPER, 0),
    image_only(DCTL_VCT, 0),
    send(DCTL_LD64EN, 0),
    image_only(DGCS_CHAIN, 0),
    image_only(DGCS_VON, 5),
    image_only(DGCS_VOFF, 3),
    image_only(DGCS_INT_STOP, 0),
    image_only(DGCS_INT_HALT, 0),
    image_only(DGCS_INT_DONE, 0),
    image_only(DGCS_INT_LERR, 0),
    image_only(DGCS_INT_VERR, 0),
    image_only(DGCS_INT_P_ERR, 0),
    send(DGCS_HALT_REQ, 1),
    send(DTBC_DTBC, 0),
    send(DLA_DLA, 0),
    send(DVA_DVA, 0),
    send(DCPP_DCPP, 0),
    send(D_LLUE_UPDATE, 0),
    image_only(LINT_MAP0_VIRQ7, 0),
    image_only(LINT_MAP0_VIRQ6, 0),
    image_only(LINT_MAP0_VIRQ5, 0),
    image_only(LINT_MAP0_VIRQ4, 0),
    image_only(LINT_MAP0_VIRQ3, 0),
    image_only(LINT_MAP0_VIRQ2, 0),
    image_only(LINT_MAP0_VIRQ1, 0),
    send(LINT_MAP0_VOWN, 0),
    image_only(LINT_MAP1_ACFAIL, 0),
    image_only(LINT_MAP1_SYSFAIL, 0),
    image_only(LINT_MAP1_SW_INT, 0),
    image_only(LINT_MAP1_SW_IACK, 0),
    image_only(LINT_MAP1_VERR, 0),
    image_only(LINT_MAP1_LERR, 0),
    send(LINT_MAP1_DMA, 0),
    image_only(VINT_EN_SW_INT, 0),
    image_only(VINT_EN_VERR, 0),
    image_only(VINT_EN_LERR, 0),
    image_only(VINT_EN_DMA, 0),
    image_only(VINT_EN_LINT7, 0),
    image_only(VINT_EN_LINT6, 0),
    image_only(VINT_EN_LINT5, 0),
    image_only(VINT_EN_LINT4, 0),
    image_only(VINT_EN_LINT3, 0),
    image_only(VINT_EN_LINT2, 0),
    image_only(VINT_EN_LINT1, 0),
    send(VINT_EN_LINT0, 0),
    image_only(VINT_MAP0_LINT7, 0),
    image_only(VINT_MAP0_LINT6, 0),
    image_only(VINT_MAP0_LINT5, 0),
    image_only(VINT_MAP0_LINT4, 0),
    image_only(VINT_MAP0_LINT3, 0),
    image_only(VINT_MAP0_LINT2, 0),
    image_only(VINT_MAP0_LINT1, 0),
    send(VINT_MAP0_LINT0, 0),
    image_only(VINT_MAP1_SW_INT, 0),
    image_only(VINT_MAP1_VERR, 0),
    image_only(VINT_MAP1_LERR, 0),
    send(VINT_MAP1_DMA, 0),
    send(STATID_STATID, 0),
    image_only(MAST_CTL_MAXRTRY, 0),
    image_only(MAST_CTL_PWON, 3),
    image_only(MAST_CTL_VRL, 3),
    image_only(MAST_CTL_VRM, 0),
    image_only(MAST_CTL_VREL, 1),
    image_only(MAST_CTL_VOWN, 0),
    image_only(MAST_CTL_PABS, 0),
    send(MAST_CTL_BUS_NO, 0),
    image_only(MISC_CTL_BI, 0),
    image_only(MISC_CTL_ENGBI, 0),
    image_only(MISC_CTL_RESCIND, 1),
    send(MISC_CTL_V64AUTO, 0),
    image_only(USER_AM_USER1AM, 0x10),
    send(USER_AM_USER2AM, 0x10),
    image_only(VRAI_CTL_EN, 0),
    image_only(VRAI_CTL_VAS, 2),
    image_only(VRAI_CTL_SUPER, 2),
    send(VRAI_CTL_PGM, 1),
    send(VRAI_BS_BS, 0),
    image_only(VCSR_CTL_EN, 0),
    send(VCSR_CTL_LAS, 2),
    send(VCSR_TO_TO, 0),
    send(V_AMERR_V_STAT_CLR, 1),
    kEndOfBatch,
};

// Fields the later chip adds to the list.
constexpr FieldWrite kLaterChipDefaults[] = {
    image_only(LINT_MAP2_LM3, 0),   image_only(LINT_MAP2_LM2, 0),
    image_only(LINT_MAP2_LM1, 0),   image_only(LINT_MAP2_LM0, 0),
    image_only(LINT_MAP2_MBOX3, 0), image_only(LINT_MAP2_MBOX2, 0),
    image_only(LINT_MAP2_MBOX1, 0), send(LINT_MAP2_MBOX0, 0),
    image_only(VINT_EN_SW7, 0),     image_only(VINT_EN_SW6, 0),
    image_only(VINT_EN_SW5, 0),     image_only(VINT_EN_SW4, 0),
    image_only(VINT_EN_SW3, 0),     image_only(VINT_EN_SW2, 0),
    image_only(VINT_EN_SW1, 0),     image_only(VINT_EN_MBOX3, 0),
    image_only(VINT_EN_MBOX2, 0),   image_only(VINT_EN_MBOX1, 0),
    send(VINT_EN_MBOX0, 0),         kEndOfBatch,
};

// Every local source off, in one write of LINT_EN.
constexpr auto kLintSourcesOff = [] {
    std::array<FieldWrite, LINT_EN_VOWN - LINT_EN_LM3 + 1> list{};
    for (std::uint32_t f = LINT_EN_LM3; f < LINT_EN_VOWN; ++f) list[f - LINT_EN_LM3] = image_only(f, 0);
    list.back() = send(LINT_EN_VOWN, 0);
    return list;
}();

constexpr Field kLintMapFields[] = {LINT_MAP0_VIRQ7,  LINT_MAP0_VIRQ6,   LINT_MAP0_VIRQ5,  LINT_MAP0_VIRQ4,
                                    LINT_MAP0_VIRQ3,  LINT_MAP0_VIRQ2,   LINT_MAP0_VIRQ1,  LINT_MAP0_VOWN,
                                    LINT_MAP1_ACFAIL, LINT_MAP1_SYSFAIL, LINT_MAP1_SW_INT, LINT_MAP1_SW_IACK,
                                    LINT_MAP1_VERR,   LINT_MAP1_LERR,    LINT_MAP1_DMA};
constexpr Field kLintMap2Fields[] = {LINT_MAP2_LM3,   LINT_MAP2_LM2,   LINT_MAP2_LM1,   LINT_MAP2_LM0,
                                     LINT_MAP2_MBOX3, LINT_MAP2_MBOX2, LINT_MAP2_MBOX1, LINT_MAP2_MBOX0};

struct Lane {
    std::uint32_t port;
    unsigned master_shift, slave_shift, bits;
};

}  // namespace

// The span covers the whole array, so its last element is the kEndOfBatch marker and not a
// register write.
std::span<const FieldWrite> default_register_list() { return kDefaults; }
std::span<const FieldWrite> later_chip_default_list() { return kLaterChipDefaults; }

void reset_to_defaults(VendorContext& ctx, UniverseState& st, bool shutdown) {
    st.bus_lock_count = 0;
    st.bus_errors = 0;
    reset_swap_channels(ctx, st);
    reset_event_sources(st);
    {
        PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
        st.apply(kLintSourcesOff);
        st.write(MAST_CTL_VOWN, 0);
        st.slave_window_count = st.revision == 0 ? 4 : 8;
        st.engine.apply_batch(st.instance, kDefaults);
        reset_slave_windows(st);
        // I/O decoding only when an I/O BAR was assigned: a BAR that was
        // never given a range must not decode anything.
        st.write(PCI_CSR_IOS, st.io_bar_assigned ? 1 : 0);
        if (st.revision != 0) st.engine.apply_batch(st.instance, kLaterChipDefaults);
    }
    if (shutdown) return;

    unsigned lint = st.info->lint_output;
    if (st.board == 12) lint = st.v5_bios ? 1 : 0;
    if (lint != 0) {
        // Each field in a write of its own, as the list has them.
        std::array<FieldWrite, std::size(kLintMapFields) + std::size(kLintMap2Fields)> maps{};
        std::size_t n = 0;
        for (Field f : kLintMapFields) maps[n++] = send(f, lint);
        if (st.revision != 0)
            for (Field f : kLintMap2Fields) maps[n++] = send(f, lint);
        st.apply(std::span(maps).first(n));
    }

    const std::uint32_t syscon = parameter(ctx, &driver::Parameters::SYSCON);
    if (syscon == 0) st.write(MISC_CTL_SYSCON, 1);
    if (syscon == 1) st.write(MISC_CTL_SYSCON, 0);
    const std::uint32_t sysarb = parameter(ctx, &driver::Parameters::SYSARB);
    if (sysarb == 0) st.write(MISC_CTL_VARB, 1);
    if (sysarb == 1) st.write(MISC_CTL_VARB, 0);
    const std::uint32_t berr = parameter(ctx, &driver::Parameters::BERRTIMEOUT);
    constexpr std::uint32_t kBusTimeouts[] = {0, 16, 32, 64, 128, 256, 512, 1024};
    for (std::uint32_t i = 0; i < 8; ++i)
        if (berr == kBusTimeouts[i]) st.write(MISC_CTL_VBTO, i);
    const std::uint32_t barb = parameter(ctx, &driver::Parameters::BARBTIMEOUT);
    if (barb == 0) st.write(MISC_CTL_VARBTO, 0);
    if (barb == 16) st.write(MISC_CTL_VARBTO, 1);
    if (barb == 256) st.write(MISC_CTL_VARBTO, 2);

    const std::uint64_t c = st.map_base;
    if (st.fixed_layout) {
        constexpr FieldWrite kFixedBounds[] = {
            send(LSI0_BS_BS, 0x4000), send(LSI0_BD_BD, 0x5000), send(LSI1_BS_BS, 0x500), send(LSI1_BD_BD, 0x600),
            send(LSI2_BS_BS, 0x600),  send(LSI2_BD_BD, 0x700),  send(LSI3_BS_BS, 0x700), send(LSI3_BD_BD, 0x800),
        };
        st.apply(kFixedBounds);
        for (unsigned s = 0; s < 4; ++s) st.segments[s].pci_base = kFixedMapBase + s * kFixedImageSize;
    } else {
        const std::uint64_t lsi0 = c + kSlsiSize;
        std::array<FieldWrite, 9> bounds{};
        bounds[0] = send(LSI0_BS_BS, static_cast<std::uint32_t>(lsi0 >> 12));
        bounds[1] = send(LSI0_BD_BD, static_cast<std::uint32_t>((lsi0 + kGeneralSize) >> 12));
        constexpr Field bs[] = {LSI1_BS_BS, LSI2_BS_BS, LSI3_BS_BS};
        constexpr Field bd[] = {LSI1_BD_BD, LSI2_BD_BD, LSI3_BD_BD};
        for (unsigned i = 0; i < 3; ++i) {
            const std::uint64_t at = lsi0 + (i + 1) * kGeneralSize;
            bounds[2 + 2 * i] = send(bs[i], static_cast<std::uint32_t>(at >> 16));
            bounds[3 + 2 * i] = send(bd[i], static_cast<std::uint32_t>((at + kGeneralSize) >> 16));
        }
        bounds[8] = send(SLSI_BS, static_cast<std::uint32_t>(c >> 26));
        st.apply(bounds);
        for (unsigned s = 0; s < 4; ++s) st.segments[s].pci_base = lsi0 + s * kGeneralSize;
        for (unsigned k = 0; k < 4; ++k) {
            st.segments[4 + k].pci_base = c + k * 0x1000000 + 0xFF0000;  // A16: last 64 KB of region k
            st.segments[8 + k].pci_base = c + k * 0x1000000;             // A24: the rest of region k
        }
    }
    for (Segment& seg : st.segments) seg.written_vas = seg.written_to = std::nullopt;
    st.lsi0_setting.reset();
    idle_segments(st);
    st.write(SCYC_CTL_SCYC, 0);
    st.scyc_kind = 0;
    constexpr FieldWrite kImagesOn[] = {send(LSI0_CTL_EN, 1), send(LSI1_CTL_EN, 1), send(LSI2_CTL_EN, 1),
                                        send(LSI3_CTL_EN, 1), send(SLSI_EN, 1)};
    st.apply(std::span(kImagesOn).first(st.fixed_layout ? 4 : 5));
}

bool pci_status_poll(VendorContext& ctx, UniverseState& st) {
    if (!st.owned) return false;
    const std::uint32_t before = st.bus_errors;
    struct Bit {
        Field status, clear;
        const char* text;
    };
    static constexpr Bit kBits[] = {
        {PCI_CSR_S_SERR, PCI_CSR_S_SERR_CLR, "Universe Asserted SERR."},
        {PCI_CSR_R_MA, PCI_CSR_R_MA_CLR, "Univ received PCI master abort."},
        {PCI_CSR_R_TA, PCI_CSR_R_TA_CLR, "Univ received PCI target abort."},
        {PCI_CSR_S_TA, PCI_CSR_S_TA_CLR, "Univ sent PCI target abort."},
        {PCI_CSR_DP_D, PCI_CSR_DP_D_CLR, "Data parity error while Universe PCI master DP_D."},
    };
    const std::uint32_t csr = st.read_word(PCI_CSR_D_PE);
    if (st.field_of(PCI_CSR_D_PE, csr)) {
        st.write(PCI_CSR_D_PE_CLR, 1);
        ++st.bus_errors;
        if (st.report_parity) {
            if (++st.parity_reports > 10) {
                TW_BACKEND_REPORT(
                    ctx, kWarning,
                    "Chronic Universe CSR PCI D_PE Bus parity error. Disabling further notices.  Reboot to redect.");
                st.report_parity = false;
            } else {
                TW_BACKEND_REPORT(ctx, kWarning, "PCI / Universe D_PE bus parity error.");
            }
        }
    }
    for (const Bit& b : kBits)
        if (st.field_of(b.status, csr)) {
            st.write(b.clear, 1);
            TW_BACKEND_REPORT(ctx, kWarning, "%s", b.text);
            // A target abort the chip sent stands for a VME bus error of a
            // master access: counted, so transfers see it.
            if (b.status == PCI_CSR_S_TA) ++st.bus_errors;
        }
    if (st.read(L_CMDERR_L_STAT)) st.write(L_CMDERR_L_STAT_CLR, 1);
    if (st.read(DGCS_LERR)) st.write(DGCS_LERR_CLR, 1);
    if (st.read(V_AMERR_V_STAT)) {
        st.write(V_AMERR_V_STAT_CLR, 1);
        if (st.bus_errors == before) ++st.bus_errors;
    }
    if (st.bus_errors == before) return false;
    // The chip tells that an access failed, not through which window.
    report_bus_error(ctx);
    return true;
}

// The callback is optional. It receives kBusErrorAddressUnknown in place of an address.
void report_bus_error(VendorContext& ctx) {
    if (ctx.mapped_bus_error) ctx.mapped_bus_error(kBusErrorAddressUnknown);
}

namespace {

// Puts the channels' swapping into the board's swap hardware.
void apply_swapping(VendorContext& ctx, UniverseState& st) {
    hal::Hal* hal = ctx.hal;
    if (!hal) return;
    const unsigned x = st.info ? st.info->extras : 0;
    const bool m = st.swap[kMasterSwapChannel].swap, s = st.swap[kSlaveSwapChannel].swap;
    if ((x & kVmicBridge) && st.vmic_system_base) {
        const auto w0 = st.vmic_system_base->base();
        hal::write_register_ulong(w0, (hal::read_register_ulong(w0) & ~3u) | (m ? 1u : 0u) | (s ? 2u : 0u));
    } else if ((x & (kVmicSwapFixed | kVmicSwapBar)) && st.vmic_swap) {
        const auto r = st.vmic_swap->base();
        hal::write_register_ushort(
            r, static_cast<std::uint16_t>((hal::read_register_ushort(r) & ~3u) | (m ? 1u : 0u) | (s ? 2u : 0u)));
    } else if (x & kSbsPorts) {
        auto code = [](const SwapChannel& c) { return !c.swap ? 1u : (c.mode == 2 ? 2u : 0u); };
        hal->write_port_uchar(0x2A4, static_cast<std::uint8_t>((hal->read_port_uchar(0x2A4) & 0xF0) |
                                                               code(st.swap[kMasterSwapChannel]) << 2 |
                                                               code(st.swap[kSlaveSwapChannel])));
    } else if (x & kConcurrentPorts) {
        hal->write_port_uchar(0x210, static_cast<std::uint8_t>((hal->read_port_uchar(0x210) & ~0x18u) |
                                                               (m ? 0x08u : 0u) | (s ? 0x10u : 0u)));
    }
}

// Whether a user with this width and swapping can share the channel (false
// after saying why); with `take`, it becomes one of the channel's users.
bool request_swap_channel(VendorContext& ctx, UniverseState& st, unsigned channel, unsigned width_mode, bool swap,
                          bool take) {
    if (channel > kSlaveSwapChannel) return false;
    SwapChannel& ch = st.swap[channel];
    const unsigned x = st.info ? st.info->extras : 0;
    if (!has_swap_hardware(x)) {
        if (swap) {
            TW_BACKEND_REPORT(
                ctx, kWarning,
                "On this processor, mapping with swapping can only happen with 8 byte maximum transfers.");
            return false;
        }
        return true;
    }
    // D16 and D32 are the only widths the swap hardware takes.
    const unsigned width = width_mode == 0 ? 4 : width_mode;
    if (ch.users) {
        if (ch.swap != swap || (st.board == 12 && swap && ch.mode != width)) {
            TW_BACKEND_REPORT(ctx, kWarning,
                              "Parameter error: The byte swapping hardware is in use in an incompatible mode.");
            return false;
        }
    } else if (swap && width == 4) {
        const char* text = st.board == 12 ? "Parameter error: The V5B byte swapping hardware supports D16 or D32 only."
                           : st.board == 19
                               ? "Parameter error: The VP PSE byte swapping hardware supports D16 or D32 only."
                               : "Parameter error: The 7740/7750 byte swapping hardware supports D16 or D32 only.";
        TW_BACKEND_REPORT(ctx, kWarning, "%s", text);
        return false;
    }
    if (!take) return true;
    if (ch.users++ == 0) {
        ch.swap = swap;
        ch.mode = width;
    }
    apply_swapping(ctx, st);
    return true;
}

}  // namespace

void reset_swap_channels(VendorContext& ctx, UniverseState& st) {
    st.swap = {};
    apply_swapping(ctx, st);
}

void reapply_swap_channels(VendorContext& ctx, UniverseState& st) { apply_swapping(ctx, st); }

bool acquire_swap_channel(VendorContext& ctx, UniverseState& st, unsigned channel, unsigned width_mode, bool swap) {
    return request_swap_channel(ctx, st, channel, width_mode, swap, true);
}

bool swap_channel_fits(VendorContext& ctx, UniverseState& st, unsigned channel, unsigned width_mode, bool swap) {
    return request_swap_channel(ctx, st, channel, width_mode, swap, false);
}

void release_swap_channel(VendorContext& ctx, UniverseState& st, unsigned channel) {
    if (channel > kSlaveSwapChannel) return;
    SwapChannel& ch = st.swap[channel];
    if (ch.users && --ch.users == 0) ch = {};
    apply_swapping(ctx, st);
}

std::int32_t bus_lock(VendorContext& ctx, UniverseState& st) {
    PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
    const std::int32_t n = ++st.bus_lock_count;
    if (n != 1) return n;
    st.write(MAST_CTL_VOWN, 1);
    // Bounded by elapsed time, not by a count of register reads: a bus
    // that another master holds must end in a reported failure.
    const auto deadline = std::chrono::steady_clock::now() + st.poll_limit;
    while (!st.read(MAST_CTL_VOWN_ACK)) {
        if (std::chrono::steady_clock::now() > deadline) {
            TW_BACKEND_REPORT(ctx, kWarning, "Timeout: Couldn't lock the VME bus to this processor.");
            st.write(MAST_CTL_VOWN, 0);
            st.bus_lock_count = 0;
            return -1;
        }
        std::this_thread::yield();
    }
    return n;
}

std::int32_t bus_unlock(VendorContext& ctx, UniverseState& st) {
    PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
    // An unlock without a lock returns 0 and leaves the chip alone, so the count cannot go
    // negative.
    if (st.bus_lock_count <= 0) return 0;
    const std::int32_t n = --st.bus_lock_count;
    // The bus is given up only when the depth reaches 0: after two locks the first unlock returns
    // 1 and keeps it.
    if (n == 0) st.write(MAST_CTL_VOWN, 0);
    return n;
}

NTSTATUS Vendor_Control(VendorContext& ctx, std::uint32_t code, std::uint32_t arg, ControlValue value) {
    UniverseState* st = state_of(ctx);
    if (!st || !ctx.hal) return platform::STATUS_NOT_SUPPORTED;
    if (st->owned) reenable_held_off(ctx, *st);
    hal::Hal& hal = *ctx.hal;
    const unsigned x = st->info->extras;
    auto out = [&](std::uint32_t v) {
        value.answer(v);
        return platform::STATUS_SUCCESS;
    };
    switch (code) {
        case VC_FAIL_LAMP_QUERY:
            if (x & kXycomPorts) return out((hal.read_port_uchar(0x219) & 1) == 0);
            if (x & (kLdgPorts | kSbsPorts)) return out((hal.read_port_uchar(0x2A2) & 0x80) == 0);
            return out(0);
        case VC_FAIL_LAMP_SET:
            // Xycom boards light the lamp with a 0; LDG and SBS set their bit
            // for a non-zero argument.
            if (x & kXycomPorts)
                hal.write_port_uchar(0x219,
                                     static_cast<std::uint8_t>((hal.read_port_uchar(0x219) & ~1u) | (arg ? 0u : 1u)));
            // On the LDG and SBS boards the lamp is lit while bit 7 reads 0
            // (as the query reports it), so lighting it clears the bit.
            if (x & (kLdgPorts | kSbsPorts))
                hal.write_port_uchar(
                    0x2A2, static_cast<std::uint8_t>((hal.read_port_uchar(0x2A2) & ~0x80u) | (arg ? 0u : 0x80u)));
            return out(arg);
        case VC_PASS_LAMP_QUERY:
            if (x & kXycomPorts) return out((hal.read_port_uchar(0x219) >> 1) & 1);
            return out(0);
        case VC_PASS_LAMP_SET:
            if (x & kXycomPorts)
                hal.write_port_uchar(0x219,
                                     static_cast<std::uint8_t>((hal.read_port_uchar(0x219) & ~2u) | (arg ? 2u : 0u)));
            return out(arg);
        case VC_FIELD_READ: return out(st->engine.read_field(st->instance, arg));
        case VC_FIELD_WRITE:
            if (program_may_not_write(*st, arg)) return platform::STATUS_ACCESS_DENIED;
            // A program may change what positioning remembers writing.
            for (Segment& seg : st->segments) seg.written_vas = seg.written_to = std::nullopt;
            st->lsi0_setting.reset();
            return st->engine.write_field(st->instance, arg, value.input()) ? platform::STATUS_SUCCESS
                                                                            : platform::STATUS_INVALID_PARAMETER;
        case VC_BUS_LOCK: {
            if (arg > 2) return platform::STATUS_INVALID_PARAMETER;
            const std::int32_t n = arg == 0   ? st->bus_lock_count.load()
                                   : arg == 1 ? bus_lock(ctx, *st)
                                              : bus_unlock(ctx, *st);
            if (n < 0) return platform::STATUS_IO_TIMEOUT;
            return out(static_cast<std::uint32_t>(n));
        }
        case VC_SYSTEM_INFORMATION: value.answer(st->information); return platform::STATUS_SUCCESS;
        case VC_MAX_DATA_WIDTH: return out(4);
        case VC_SLAVE_ACTIVE: return out(st->active_slaves);
        case VC_REGISTER_LOCAL_ADDRESS: return out(static_cast<std::uint32_t>(st->register_base));
        case VC_HAS_LOCATION_MONITOR: return out(st->revision != 0 ? 1 : 0);
        case VC_BUS_ERROR_COUNT: {
            // A running transfer polls for itself; the count is current then.
            std::unique_lock guard(st->lock, std::try_to_lock);
            if (guard.owns_lock()) pci_status_poll(ctx, *st);
            return out(st->bus_errors);
        }
        case VC_REGISTER_BASE: return out(static_cast<std::uint32_t>(st->register_base));
        case VC_LOCAL_RESET:
        case VC_PANEL_RESET: {
            // Port 2A0h of the LDG and SBS boards: bit 0 for the local reset
            // by a VME SYSRESET, bit 4 for the panel reset driving SYSRESET.
            // 1 sets the bit, 2 clears it, the answer is the bit.  Bring-up
            // passes 2 for a set VMEDOESLCLRESET / PANELRESETDOESSYSRESET,
            // so a set bit stands for the wiring switched off.  Other boards
            // cannot tell (-1), except for what the later chips offer.
            if (!(x & (kLdgPorts | kSbsPorts)))
                return code == VC_LOCAL_RESET ? event_control(ctx, *st, code, arg, value.word()) : out(0xFFFFFFFFu);
            const std::uint8_t bit = code == VC_LOCAL_RESET ? 0x01 : 0x10;
            if (arg > 2) return platform::STATUS_INVALID_PARAMETER;
            const std::uint8_t v = hal.read_port_uchar(0x2A0);
            if (arg == 1) hal.write_port_uchar(0x2A0, static_cast<std::uint8_t>(v | bit));
            if (arg == 2) hal.write_port_uchar(0x2A0, static_cast<std::uint8_t>(v & ~bit));
            return out((hal.read_port_uchar(0x2A0) & bit) ? 1u : 0u);
        }
        default: return event_control(ctx, *st, code, arg, value.word());
    }
}

}  // namespace tarnwick::backends::universe

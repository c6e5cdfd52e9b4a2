// The chip's reset to the driver's defaults: every source off, the default
// register list, the interrupt routing onto the chip's pin, every slave
// channel and outbound window off.

#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/tsi148/backend.h"

namespace tarnwick::backends::tsi148 {
namespace {

// The default register list, in order; within a register the earlier fields
// go to the image only and the last one sends the register once.
constexpr FieldWrite kDefaults[] = {
    // PCI: memory space, bus master, parity and SERR response on, the
    // latched status bits cleared.
    image_only(PCFS_CSR_MEMSP, 1),
    image_only(PCFS_CSR_MSTR, 1),
    image_only(PCFS_CSR_PERR, 1),
    image_only(PCFS_CSR_SERR, 1),
    image_only(PCFS_CSR_IOSP, 0),
    image_only(PCFS_CSR_DPE_CLR, 1),
    image_only(PCFS_CSR_SIGSE_CLR, 1),
    image_only(PCFS_CSR_RCVMA_CLR, 1),
    image_only(PCFS_CSR_RCVTA_CLR, 1),
    image_only(PCFS_CSR_SIGTA_CLR, 1),
    send(PCFS_CSR_DPAR_CLR, 1),
    image_only(PCFS_MISC0_CLSZ, 0),
    send(PCFS_MISC0_MLAT, 0),
    image_only(PCFS_PCIXCAP_DPERE, 0),
    image_only(PCFS_PCIXCAP_MMRBC, 2),
    send(PCFS_PCIXCAP_MOST, 2),
    image_only(PCFS_PCIXSTAT_SCD_CLR, 1),
    image_only(PCFS_PCIXSTAT_USC_CLR, 1),
    send(PCFS_PCIXSTAT_RSCEM_CLR, 1),
    // The VME master: request level 3, demand mode, release on request,
    // 4 us on the bus; no bus hold, stop request or A64 strobes.
    image_only(VMCTRL_VREQL, 3),
    image_only(VMCTRL_VFAIR, 0),
    image_only(VMCTRL_VREL, 3),
    image_only(VMCTRL_VTON, 4),
    image_only(VMCTRL_VTOFF, 0),
    image_only(VMCTRL_A64DS, 0),
    image_only(VMCTRL_DWB, 0),
    image_only(VMCTRL_RMWEN, 0),
    send(VMCTRL_VS, 0),
    // VME control: 512 us bus timeout, priority arbitration with its
    // timeout on, broadcast ID 0, no SYSFAIL drive or resets, the deadlock
    // timer at Ch.
    image_only(VCTRL_GTO, 6),
    image_only(VCTRL_ROBIN, 0),
    image_only(VCTRL_ATOEN, 1),
    image_only(VCTRL_BID, 0),
    image_only(VCTRL_SFAILAI, 0),
    image_only(VCTRL_NERBB, 0),
    send(VCTRL_DLT, 0xC),
    send(VSTAT_CPURST, 1),
    image_only(PCSR_SBH, 0),
    image_only(PCSR_MRC, 0),
    image_only(PCSR_MRCT, 0),
    image_only(PCSR_DTTT, 0),
    image_only(PCSR_DRQ, 0),
    image_only(PCSR_CCTM, 0),
    image_only(PCSR_SRTT, 0),
    send(PCSR_SRTO, 7),
    image_only(VMEFL_STFC, 0),
    image_only(VMEFL_AKFC, 0),
    image_only(VMEFL_BBFC, 1),
    image_only(VMEFL_BCFC, 1),
    image_only(VMEFL_BRFC, 1),
    image_only(VMEFL_BGFC, 1),
    send(VMEFL_ACKD, 2),
    send(VEAT_VESCL, 1),
    send(EDPAT_EDPCL, 1),
    send(BCU64_BCU, 0),
    send(BCL64_BCL, 0),
    send(BPGTR_BPGT, 0x22),
    send(BPCTR_BPCT, 0x3E8),
    // The interrupter: status/ID 0Fh, nothing raised (any pending one
    // withdrawn), no counter, edge source or special IRQ1/IRQ2 function.
    image_only(VICR_CNTS, 0),
    image_only(VICR_EDGIS, 0),
    image_only(VICR_IRQ1F, 0),
    image_only(VICR_IRQ2F, 0),
    image_only(VICR_STID, 0x0F),
    image_only(VICR_IRQL, 0),
    send(VICR_IRQC, 1),
#define TW_SOURCE_OUTPUTS                                                                                             \
    image_only(INTEO_DMA1EO, 1), image_only(INTEO_DMA0EO, 1), image_only(INTEO_LM3EO, 1), image_only(INTEO_LM2EO, 1), \
        image_only(INTEO_LM1EO, 1), image_only(INTEO_LM0EO, 1), image_only(INTEO_MB3EO, 1),                           \
        image_only(INTEO_MB2EO, 1), image_only(INTEO_MB1EO, 1), image_only(INTEO_MB0EO, 1),                           \
        image_only(INTEO_PERREO, 1), image_only(INTEO_VERREO, 1), image_only(INTEO_VIEEO, 1),                         \
        image_only(INTEO_IACKEO, 1), image_only(INTEO_SYSFLEO, 1), image_only(INTEO_ACFLEO, 1),                       \
        image_only(INTEO_IRQ7EO, 1), image_only(INTEO_IRQ6EO, 1), image_only(INTEO_IRQ5EO, 1),                        \
        image_only(INTEO_IRQ4EO, 1), image_only(INTEO_IRQ3EO, 1), image_only(INTEO_IRQ2EO, 1), send(INTEO_IRQ1EO, 1)
    TW_SOURCE_OUTPUTS,
#undef TW_SOURCE_OUTPUTS
// Both DMA controllers stopped in direct mode, no count.
#define TW_DMA_DEFAULTS(n)                                                                      \
    image_only(DCTL##n##_PFAR, 0), image_only(DCTL##n##_VFAR, 0), image_only(DCTL##n##_DGO, 0), \
        image_only(DCTL##n##_MOD, 1), send(DCTL##n##_ABT, 1), send(DCNT##n##_DCNT, 0)
    TW_DMA_DEFAULTS(0),
    TW_DMA_DEFAULTS(1),
#undef TW_DMA_DEFAULTS
    // The board's GCSR and CR/CSR: no local reset, bus error status and
    // SYSFAIL enable and local reset cleared, the module enabled, then
    // SYSFAIL enable set and board fail released (SYSFAIL off).
    send(GCSR_CSR_LRST, 0),
    image_only(CSRBCR_BERRSC_CLR, 1),
    image_only(CSRBCR_SFAILC_CLR, 1),
    send(CSRBCR_LRSTC_CLR, 1),
    send(CSRBSR_MENS, 1),
    image_only(GCSR_CSR_SFAILEN, 1),
    send(GCSR_CSR_MEN, 1),
    send(VSTAT_BDFAIL, 0),
    kEndOfBatch,
};

// The INTEN and INTC fields of every source, and the routing fields of
// INTM1 (mailboxes, location monitors, DMA) and INTM2 (the rest).
constexpr Field kEnables[] = {INTEN_DMA1EN, INTEN_DMA0EN, INTEN_LM3EN,   INTEN_LM2EN,  INTEN_LM1EN,  INTEN_LM0EN,
                              INTEN_MB3EN,  INTEN_MB2EN,  INTEN_MB1EN,   INTEN_MB0EN,  INTEN_PERREN, INTEN_VERREN,
                              INTEN_VIEEN,  INTEN_IACKEN, INTEN_SYSFLEN, INTEN_ACFLEN, INTEN_IRQ7EN, INTEN_IRQ6EN,
                              INTEN_IRQ5EN, INTEN_IRQ4EN, INTEN_IRQ3EN,  INTEN_IRQ2EN, INTEN_IRQ1EN};
constexpr Field kClears[] = {INTC_DMA1C, INTC_DMA0C, INTC_LM3C,   INTC_LM2C, INTC_LM1C,  INTC_LM0C,
                             INTC_MB3C,  INTC_MB2C,  INTC_MB1C,   INTC_MB0C, INTC_PERRC, INTC_VERRC,
                             INTC_VIEC,  INTC_IACKC, INTC_SYSFLC, INTC_ACFLC};
constexpr Field kRouting[] = {INTM1_DMA1M, INTM1_DMA0M, INTM1_LM3M,   INTM1_LM2M,  INTM1_LM1M,  INTM1_LM0M,
                              INTM1_MB3M,  INTM1_MB2M,  INTM1_MB1M,   INTM1_MB0M,  INTM2_PERRM, INTM2_VERRM,
                              INTM2_VIEM,  INTM2_IACKM, INTM2_SYSFLM, INTM2_ACFLM, INTM2_IRQ7M, INTM2_IRQ6M,
                              INTM2_IRQ5M, INTM2_IRQ4M, INTM2_IRQ3M,  INTM2_IRQ2M, INTM2_IRQ1M};

// Writes every field of `fields` with `value`, one hardware write per
// register (the fields of one register are consecutive).
void write_all(Tsi148State& st, std::span<const Field> fields, std::uint32_t value) {
    const FieldTable& table = tsi148_field_table();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool last_of_register =
            i + 1 == fields.size() || table.register_index(fields[i + 1]) != table.register_index(fields[i]);
        if (last_of_register)
            st.write(fields[i], value);
        else
            st.image(fields[i], value);
    }
}

}  // namespace

std::span<const FieldWrite> default_register_list() { return kDefaults; }

void reset_to_defaults(VendorContext& ctx, Tsi148State& st, bool shutdown) {
    {
        PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
        // Every source off and every latched status cleared.
        write_all(st, kEnables, 0);
        write_all(st, kClears, 1);
        reset_event_sources(st);
        // Every source reaches the chip's own interrupt pin (INTA..INTD).
        const std::uint32_t pin = st.read(PCFS_MISC1_INTP);
        if (pin >= 1 && pin <= 4)
            write_all(st, kRouting, pin - 1);
        else
            TW_BACKEND_REPORT(ctx, kWarning, "Unexpected Interrupt Line Assignment: %d", pin);
        st.engine.apply_batch(st.instance, kDefaults);
        reset_slave_channels(st);
        reset_windows(st);
    }
    st.bus_errors = 0;
    st.reported_bus_errors = 0;
    st.bus_lock_count = 0;
    if (shutdown) st.interrupts_connected = false;
    st.write(VCTRL_BID, parameter(ctx, &driver::Parameters::RXBROADCASTID) & 0x1F);
}

}  // namespace tarnwick::backends::tsi148

// Offsets and bits of the registers the chip model gives behaviour to (the
// rest only store what the register table allows).  Values are the
// registers' own (the block holds them big-endian from 100h up).
#pragma once

#include <cstdint>

namespace tarnwick::sim::tsi148::reg {

// 000h..0FFh mirror the PCI configuration header (little-endian).
inline constexpr uint32_t kHeaderEnd = 0x100;
inline constexpr uint32_t PCFS_CSR = 0x004;
inline constexpr uint32_t PCFS_MBARL = 0x010;
inline constexpr uint32_t PCFS_MBARU = 0x014;
inline constexpr uint32_t PCFS_PCIXCAP = 0x040;
inline constexpr uint32_t PCFS_PCIXSTAT = 0x044;

// Outbound windows 0..7, 20h apart.
inline constexpr uint32_t kOutboundBase = 0x100;
inline constexpr uint32_t kOutboundStep = 0x20;
inline constexpr uint32_t kOtsau = 0x00, kOtsal = 0x04, kOteau = 0x08, kOteal = 0x0C, kOtofu = 0x10, kOtofl = 0x14,
                          kOtbs = 0x18, kOtat = 0x1C;
constexpr uint32_t outbound(unsigned n, uint32_t reg) { return kOutboundBase + kOutboundStep * n + reg; }
inline constexpr uint32_t kOtatEn = 1u << 31;
inline constexpr uint32_t kOtatMrpfd = 1u << 18;
inline constexpr unsigned kOtatPfsShift = 16;   // 2 bits
inline constexpr unsigned kAt2esstmShift = 11;  // 3 bits (DMA attributes: 2)
inline constexpr unsigned kAtTmShift = 8;       // 3 bits
inline constexpr unsigned kAtDbwShift = 6;      // 2 bits
inline constexpr uint32_t kAtSup = 1u << 5;
inline constexpr uint32_t kAtPgm = 1u << 4;
inline constexpr uint32_t kAtAmodeMask = 0xF;

inline constexpr uint32_t VIACK1 = 0x204;  // VIACK1..7 at 4-byte steps
inline constexpr uint32_t RMWAU = 0x220;
inline constexpr uint32_t RMWAL = 0x224;
inline constexpr uint32_t RMWEN = 0x228;
inline constexpr uint32_t RMWC = 0x22C;
inline constexpr uint32_t RMWS = 0x230;

inline constexpr uint32_t VMCTRL = 0x234;
inline constexpr uint32_t kVmctrlVsa = 1u << 27;
inline constexpr uint32_t kVmctrlVs = 1u << 26;
inline constexpr uint32_t kVmctrlDhb = 1u << 25;
inline constexpr uint32_t kVmctrlDwb = 1u << 24;
inline constexpr uint32_t kVmctrlRmwen = 1u << 20;
inline constexpr unsigned kVmctrlVrelShift = 3;  // 2 bits
inline constexpr uint32_t kVmctrlVreqlMask = 3;

inline constexpr uint32_t VCTRL = 0x238;
inline constexpr uint32_t kVctrlSreset = 1u << 17;
inline constexpr uint32_t kVctrlLreset = 1u << 16;
inline constexpr uint32_t kVctrlSfailai = 1u << 15;
inline constexpr uint32_t kVctrlRobin = 1u << 6;
inline constexpr uint32_t kVctrlGtoMask = 0xF;

inline constexpr uint32_t VSTAT = 0x23C;
inline constexpr uint32_t kVstatCpurst = 1u << 15;
inline constexpr uint32_t kVstatBdfail = 1u << 14;
inline constexpr uint32_t kVstatPursts = 1u << 12;
inline constexpr uint32_t kVstatBdfails = 1u << 11;
inline constexpr uint32_t kVstatSysfls = 1u << 10;
inline constexpr uint32_t kVstatAcfails = 1u << 9;
inline constexpr uint32_t kVstatScons = 1u << 8;
inline constexpr uint32_t kVstatGap = 1u << 5;

// The VME master's error log.
inline constexpr uint32_t VEAU = 0x260;
inline constexpr uint32_t VEAL = 0x264;
inline constexpr uint32_t VEAT = 0x268;
inline constexpr uint32_t kVeatVes = 1u << 31;
inline constexpr uint32_t kVeatVeof = 1u << 30;
inline constexpr uint32_t kVeatVescl = 1u << 29;
inline constexpr uint32_t kVeat2eot = 1u << 21;
inline constexpr uint32_t kVeat2est = 1u << 20;
inline constexpr uint32_t kVeatBerr = 1u << 19;
inline constexpr uint32_t kVeatLword = 1u << 18;
inline constexpr uint32_t kVeatWrite = 1u << 17;
inline constexpr uint32_t kVeatIack = 1u << 16;
inline constexpr uint32_t kVeatDs1 = 1u << 15;
inline constexpr uint32_t kVeatDs0 = 1u << 14;
inline constexpr unsigned kVeatAmShift = 8;

// The PCI side's error log.
inline constexpr uint32_t EDPAU = 0x270;
inline constexpr uint32_t EDPAL = 0x274;
inline constexpr uint32_t EDPXA = 0x278;
inline constexpr uint32_t EDPXS = 0x27C;
inline constexpr uint32_t EDPAT = 0x280;
inline constexpr uint32_t kEdpatEdpst = 1u << 31;
inline constexpr uint32_t kEdpatEdpof = 1u << 30;
inline constexpr uint32_t kEdpatEdpcl = 1u << 29;
inline constexpr uint32_t kEdpatRma = 1u << 10;
inline constexpr unsigned kEdpatCbeaShift = 4;

// Inbound windows 0..7, 20h apart.
inline constexpr uint32_t kInboundBase = 0x300;
inline constexpr uint32_t kInboundStep = 0x20;
inline constexpr uint32_t kItsau = 0x00, kItsal = 0x04, kIteau = 0x08, kIteal = 0x0C, kItofu = 0x10, kItofl = 0x14,
                          kItat = 0x18;
constexpr uint32_t inbound(unsigned n, uint32_t reg) { return kInboundBase + kInboundStep * n + reg; }
inline constexpr uint32_t kItatEn = 1u << 31;
inline constexpr uint32_t kItat2esstb = 1u << 11;
inline constexpr uint32_t kItat2esst = 1u << 10;
inline constexpr uint32_t kItat2evme = 1u << 9;
inline constexpr uint32_t kItatMblt = 1u << 8;
inline constexpr uint32_t kItatBlt = 1u << 7;
// Attribute bits of the inbound windows, GCSR, CRG and location monitor.
inline constexpr unsigned kAsShift = 4;  // 3 bits: 0 A16, 1 A24, 2 A32, 4 A64
inline constexpr uint32_t kAtSupr = 1u << 3;
inline constexpr uint32_t kAtNpriv = 1u << 2;
inline constexpr uint32_t kAtProgram = 1u << 1;
inline constexpr uint32_t kAtData = 1u << 0;
inline constexpr uint32_t kImageEn = 1u << 7;  // GCSRAT, CSRAT, CRAT, LMAT

inline constexpr uint32_t GBAU = 0x400;
inline constexpr uint32_t GBAL = 0x404;
inline constexpr uint32_t GCSRAT = 0x408;
inline constexpr uint32_t CBAU = 0x40C;
inline constexpr uint32_t CBAL = 0x410;
inline constexpr uint32_t CSRAT = 0x414;
inline constexpr uint32_t CROU = 0x418;
inline constexpr uint32_t CROL = 0x41C;
inline constexpr uint32_t CRAT = 0x420;
inline constexpr uint32_t LMBAU = 0x424;
inline constexpr uint32_t LMBAL = 0x428;
inline constexpr uint32_t LMAT = 0x42C;
inline constexpr uint32_t BCU64 = 0x430;
inline constexpr uint32_t BCL64 = 0x434;

inline constexpr uint32_t VICR = 0x440;
inline constexpr unsigned kVicrCntsShift = 30;
inline constexpr unsigned kVicrEdgisShift = 28;
inline constexpr uint32_t kVicrIrqc = 1u << 15;
inline constexpr unsigned kVicrIrqlsShift = 12;
inline constexpr uint32_t kVicrIrqs = 1u << 11;
inline constexpr unsigned kVicrIrqlShift = 8;
inline constexpr uint32_t kVicrStidMask = 0xFF;

// Local interrupts: one bit per source in INTEN, INTEO, INTS and INTC.
inline constexpr uint32_t INTEN = 0x448;
inline constexpr uint32_t INTEO = 0x44C;
inline constexpr uint32_t INTS = 0x450;
inline constexpr uint32_t INTC = 0x454;
inline constexpr uint32_t INTM1 = 0x458;
inline constexpr uint32_t INTM2 = 0x45C;
inline constexpr unsigned kIntAcfail = 8;
inline constexpr unsigned kIntSysfail = 9;
inline constexpr unsigned kIntIack = 10;
inline constexpr unsigned kIntVie = 11;
inline constexpr unsigned kIntVerr = 12;
inline constexpr unsigned kIntPerr = 13;
inline constexpr unsigned kIntMbox0 = 16;
inline constexpr unsigned kIntLm0 = 20;
inline constexpr unsigned kIntDma0 = 24;
inline constexpr uint32_t kIntSources = 0x03FF3FFE;  // every source bit
inline constexpr uint32_t kIntLatched = 0x03FF3F00;  // the bits INTC clears

// DMA controllers 0 and 1, 80h apart.
inline constexpr uint32_t kDmaBase = 0x500;
inline constexpr uint32_t kDmaStep = 0x80;
inline constexpr uint32_t kDctl = 0x00, kDsta = 0x04, kDcsau = 0x08, kDcsal = 0x0C, kDcdau = 0x10, kDcdal = 0x14,
                          kDclau = 0x18, kDclal = 0x1C, kDsau = 0x20, kDsal = 0x24, kDdau = 0x28, kDdal = 0x2C,
                          kDsat = 0x30, kDdat = 0x34, kDnlau = 0x38, kDnlal = 0x3C, kDcnt = 0x40, kDdbs = 0x44;
constexpr uint32_t dma(unsigned c, uint32_t reg) { return kDmaBase + kDmaStep * c + reg; }
inline constexpr uint32_t kDctlAbt = 1u << 27;
inline constexpr uint32_t kDctlPau = 1u << 26;
inline constexpr uint32_t kDctlDgo = 1u << 25;
inline constexpr uint32_t kDctlMod = 1u << 23;  // direct mode
inline constexpr unsigned kDctlVbksShift = 12;
inline constexpr unsigned kDctlVbotShift = 8;
inline constexpr uint32_t kDstaErr = 1u << 28;
inline constexpr uint32_t kDstaAbt = 1u << 27;
inline constexpr uint32_t kDstaPau = 1u << 26;
inline constexpr uint32_t kDstaDon = 1u << 25;
inline constexpr uint32_t kDstaBsy = 1u << 24;
inline constexpr uint32_t kDstaErrs = 1u << 20;  // the error was on PCI
inline constexpr unsigned kDatTypShift = 28;
inline constexpr uint32_t kDsatPsz = 1u << 25;  // 8-bit pattern
inline constexpr uint32_t kDnlalLla = 1u << 0;  // last descriptor

// GCSR (also the 32-byte GCSR image on VME).
inline constexpr uint32_t GCSR_ID = 0x600;
inline constexpr uint32_t GCSR_CSR = 0x604;
inline constexpr uint32_t GCSR_MBOX0 = 0x610;  // MBOX0..3 at 4-byte steps
inline constexpr uint32_t kGcsrEnd = 0x620;
inline constexpr uint32_t kGcsrLrst = 1u << 31;
inline constexpr uint32_t kGcsrSfailen = 1u << 30;
inline constexpr uint32_t kGcsrBdfails = 1u << 29;
inline constexpr uint32_t kGcsrScon = 1u << 28;
inline constexpr uint32_t kGcsrMen = 1u << 27;
inline constexpr unsigned kGcsrLmi0Shift = 20;
inline constexpr unsigned kGcsrMbi0Shift = 16;
inline constexpr unsigned kGcsrGaShift = 8;

// The CR/CSR registers at the top of the block (and of the board's CR/CSR slot).
inline constexpr uint32_t CSRBCR = 0xFF4;
inline constexpr uint32_t CSRBSR = 0xFF8;
inline constexpr uint32_t CBAR = 0xFFC;
inline constexpr uint32_t kCsrLrst = 1u << 7;
inline constexpr uint32_t kCsrSfail = 1u << 6;
inline constexpr uint32_t kCsrBdfail = 1u << 5;
inline constexpr uint32_t kCsrMen = 1u << 4;
inline constexpr uint32_t kCsrBerr = 1u << 3;
inline constexpr unsigned kCbarShift = 3;
// The register block sits at this offset of the 512 KB CR/CSR slot.
inline constexpr uint32_t kCrgInSlot = 0x7F000;

}  // namespace tarnwick::sim::tsi148::reg

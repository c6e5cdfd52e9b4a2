// Offsets and bits of the registers the chip model gives behaviour to (the
// rest only store what the register table allows).
#pragma once

#include <cstdint>

namespace tarnwick::sim::universe::reg {

// These are byte offsets, while regs_ holds 32-bit words, so users divide by 4: PCI_BS0 is word 4.
inline constexpr uint32_t PCI_CSR = 0x004;
inline constexpr uint32_t PCI_BS0 = 0x010;
inline constexpr uint32_t PCI_BS1 = 0x014;
inline constexpr uint32_t kHeaderEnd = 0x100;  // 000h..0FFh mirror the configuration header

// Local (PCI) slave images: control, base, bound, translation offset.
inline constexpr uint32_t kLsiBase[8] = {0x100, 0x114, 0x128, 0x13C, 0x1A0, 0x1B4, 0x1C8, 0x1DC};
// Added to an entry of kLsiBase or kVsiBase: local image 4 has its translation offset at 0x1A0 +
// 0xC = 0x1AC.
inline constexpr uint32_t kImageBs = 0x4, kImageBd = 0x8, kImageTo = 0xC;
inline constexpr uint32_t SCYC_CTL = 0x170;
inline constexpr uint32_t SCYC_ADDR = 0x174;
inline constexpr uint32_t SCYC_EN = 0x178;
inline constexpr uint32_t SCYC_CMP = 0x17C;
inline constexpr uint32_t SCYC_SWP = 0x180;
inline constexpr uint32_t SLSI = 0x188;
// L_CMDERR and LAERR form one log. LAERR keeps the PCI address of the first failed posted write;
// while kLogValid stays set, further failures leave it alone.
inline constexpr uint32_t L_CMDERR = 0x18C;
inline constexpr uint32_t LAERR = 0x190;

inline constexpr uint32_t DCTL = 0x200;
inline constexpr uint32_t DTBC = 0x204;
inline constexpr uint32_t DLA = 0x208;
inline constexpr uint32_t DVA = 0x210;
inline constexpr uint32_t DCPP = 0x218;
inline constexpr uint32_t DGCS = 0x220;
inline constexpr uint32_t D_LLUE = 0x224;

inline constexpr uint32_t LINT_EN = 0x300;
inline constexpr uint32_t LINT_STAT = 0x304;
inline constexpr uint32_t LINT_MAP0 = 0x308;
inline constexpr uint32_t LINT_MAP1 = 0x30C;
inline constexpr uint32_t VINT_EN = 0x310;
inline constexpr uint32_t VINT_STAT = 0x314;
inline constexpr uint32_t VINT_MAP0 = 0x318;
inline constexpr uint32_t VINT_MAP1 = 0x31C;
inline constexpr uint32_t STATID = 0x320;
// V7 is at 0x324 + 6 * 4 = 0x33C, right below LINT_MAP2.
inline constexpr uint32_t V1_STATID = 0x324;  // V1..V7 at 4-byte steps
inline constexpr uint32_t LINT_MAP2 = 0x340;
// First of four mailboxes at 4-byte steps, the last at 0x354.
inline constexpr uint32_t MBOX0 = 0x348;

inline constexpr uint32_t MAST_CTL = 0x400;
inline constexpr uint32_t MISC_CTL = 0x404;
inline constexpr uint32_t MISC_STAT = 0x408;
// Holds two address modifier codes: bits 26 to 31 serve slave images with space code 6, bits 18 to
// 23 those with code 7.
inline constexpr uint32_t USER_AM = 0x40C;

// VME slave images: control, base, bound, translation offset.
inline constexpr uint32_t kVsiBase[8] = {0xF00, 0xF14, 0xF28, 0xF3C, 0xF90, 0xFA4, 0xFB8, 0xFCC};
inline constexpr uint32_t LM_CTL = 0xF64;
inline constexpr uint32_t LM_BS = 0xF68;
// This image has no bound register: its window is as long as the register block.
inline constexpr uint32_t VRAI_CTL = 0xF70;
inline constexpr uint32_t VRAI_BS = 0xF74;
inline constexpr uint32_t V_AMERR = 0xF88;
inline constexpr uint32_t VAERR = 0xF8C;
inline constexpr uint32_t VCSR_CLR = 0xFF4;
inline constexpr uint32_t VCSR_SET = 0xFF8;

// Image control (LSIx_CTL).
inline constexpr uint32_t kCtlEn = 1u << 31;
inline constexpr uint32_t kCtlPwen = 1u << 30;
inline constexpr unsigned kCtlVdwShift = 22;
// The slave images use this shift too. There 0, 1 and 2 select A16, A24 and A32, and 6 and 7 take
// their modifier code from USER_AM.
inline constexpr unsigned kCtlVasShift = 16;
inline constexpr uint32_t kCtlPgm = 1u << 14;
inline constexpr uint32_t kCtlSuper = 1u << 12;
inline constexpr uint32_t kCtlVct = 1u << 8;
// Zero means PCI memory space; a slave image with another value gets no window on VME.
inline constexpr uint32_t kCtlLas = 0x3;

// DMA control and status.
inline constexpr uint32_t kDctlL2v = 1u << 31;
inline constexpr uint32_t kDctlNoVinc = 1u << 9;
inline constexpr uint32_t kDgcsGo = 1u << 31;
inline constexpr uint32_t kDgcsStopReq = 1u << 30;
inline constexpr uint32_t kDgcsHaltReq = 1u << 29;
inline constexpr uint32_t kDgcsChain = 1u << 27;
inline constexpr unsigned kDgcsVonShift = 20;
inline constexpr unsigned kDgcsVoffShift = 16;
inline constexpr uint32_t kDgcsAct = 1u << 15;
inline constexpr uint32_t kDgcsStop = 1u << 14;
inline constexpr uint32_t kDgcsHalt = 1u << 13;
inline constexpr uint32_t kDgcsDone = 1u << 11;
inline constexpr uint32_t kDgcsLerr = 1u << 10;
inline constexpr uint32_t kDgcsVerr = 1u << 9;
inline constexpr uint32_t kDgcsPerr = 1u << 8;
// The mask is 0x6F00. kDgcsAct, bit 15, is not part of it; shifted down by 8 the mask gives the
// matching enables, 0x6F.
inline constexpr uint32_t kDgcsStatus = kDgcsStop | kDgcsHalt | kDgcsDone | kDgcsLerr | kDgcsVerr | kDgcsPerr;
// Interrupt enables sit 8 bits below their status bits.
inline constexpr uint32_t kDcppNull = 1u << 0;
inline constexpr uint32_t kDcppProcessed = 1u << 1;

// Local interrupt sources (LINT_EN / LINT_STAT bit numbers).
inline constexpr unsigned kLintVown = 0;
// These are bit numbers, not masks, so LINT_STAT code writes 1u << kLintLerr.
inline constexpr unsigned kLintDma = 8;
inline constexpr unsigned kLintLerr = 9;
inline constexpr unsigned kLintVerr = 10;
inline constexpr unsigned kLintSwIack = 12;
inline constexpr unsigned kLintSwInt = 13;
inline constexpr unsigned kLintSysfail = 14;
inline constexpr unsigned kLintAcfail = 15;
// First of four bits, one per mailbox: a VME write to 0x34C raises bit 16 + 1 = 17.
inline constexpr unsigned kLintMbox0 = 16;
// First of four bits, chosen by address bits 3 and 4 of the access: a VME address ending in 18h
// raises bit 23.
inline constexpr unsigned kLintLm0 = 20;

// VME slave image control (VSIx_CTL, VRAI_CTL, LM_CTL).
inline constexpr uint32_t kVsiPwen = 1u << 30;
// Bits 20 to 23 are separate permissions, not a number. Each admits one class of cycle, so data
// and program may both be set.
inline constexpr uint32_t kVsiData = 1u << 22;
inline constexpr uint32_t kVsiProgram = 1u << 23;
inline constexpr uint32_t kVsiNonPriv = 1u << 20;
inline constexpr uint32_t kVsiSuper = 1u << 21;

// Master control.
inline constexpr unsigned kMastVrlShift = 22;
inline constexpr uint32_t kMastVrm = 1u << 21;
inline constexpr uint32_t kMastVrel = 1u << 20;
inline constexpr uint32_t kMastVown = 1u << 19;
inline constexpr uint32_t kMastVownAck = 1u << 18;

// Miscellaneous control and status.
inline constexpr unsigned kMiscVbtoShift = 28;
inline constexpr uint32_t kMiscVarb = 1u << 26;
inline constexpr unsigned kMiscVarbtoShift = 24;
inline constexpr uint32_t kMiscSwLrst = 1u << 23;
inline constexpr uint32_t kMiscSwSrst = 1u << 22;
inline constexpr uint32_t kMiscSyscon = 1u << 17;
inline constexpr uint32_t kStatMybbsy = 1u << 21;
inline constexpr uint32_t kStatTxfe = 1u << 18;
inline constexpr uint32_t kStatRxfe = 1u << 17;

// Error logs.
inline constexpr uint32_t kLogValid = 1u << 23;      // L_STAT / V_STAT
inline constexpr uint32_t kLogMultiple = 1u << 27;   // L_CMDERR M_ERR
inline constexpr uint32_t kVLogMultiple = 1u << 24;  // V_AMERR M_ERR
inline constexpr uint32_t kVLogIack = 1u << 25;

// VME CSR bit set/clear registers.
inline constexpr uint32_t kCsrReset = 1u << 31;
inline constexpr uint32_t kCsrSysfail = 1u << 30;
inline constexpr uint32_t kCsrFail = 1u << 29;

}  // namespace tarnwick::sim::universe::reg

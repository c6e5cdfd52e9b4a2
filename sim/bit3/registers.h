// Register offsets and bits of the adapter: the I/O registers of BAR0, the
// map register words of BAR2, the VME-side register block of the remote
// card, and the sizes of the three PCI regions.
#pragma once

#include <cstdint>

namespace tarnwick::sim::bit3::reg {

// BAR0: the I/O registers (byte registers unless noted).
inline constexpr uint32_t LOC_CMD1 = 0x00;
inline constexpr uint32_t LOC_INT_CTRL = 0x01;
inline constexpr uint32_t LOC_STATUS = 0x02;
inline constexpr uint32_t LOC_INT_STATUS = 0x03;
inline constexpr uint32_t LOC_CMD2 = 0x04;
inline constexpr uint32_t REM_CMD1 = 0x08;    // written
inline constexpr uint32_t REM_STATUS = 0x08;  // read
inline constexpr uint32_t REM_CARD_ID = 0x0C;
inline constexpr uint32_t REM_IACK = 0x0E;  // 16 bits
inline constexpr uint32_t DMA_CMD = 0x10;
inline constexpr uint32_t DMA_STATUS = 0x11;
inline constexpr uint32_t DMA_LOCAL_ADDR = 0x14;   // 32 bits
inline constexpr uint32_t DMA_REMOTE_ADDR = 0x18;  // 32 bits
inline constexpr uint32_t DMA_COUNT = 0x1C;        // 24 bits
// The remote card's registers (08h..0Fh) travel over the cable.
inline constexpr uint32_t kRemoteFirst = 0x08;
inline constexpr uint32_t kRemoteLast = 0x0F;

// LOC_CMD1
inline constexpr uint8_t kCmd1ClearStatus = 0x80;
inline constexpr uint8_t kCmd1ClearPr = 0x40;
inline constexpr uint8_t kCmd1SendPt = 0x20;
// LOC_INT_CTRL
inline constexpr uint8_t kIntPending = 0x80;
inline constexpr uint8_t kIntNormalEnable = 0x40;
inline constexpr uint8_t kIntErrorEnable = 0x20;
inline constexpr uint8_t kIntSelect = 0x07;
// LOC_STATUS
inline constexpr uint8_t kStatusParity = 0x80;
inline constexpr uint8_t kStatusRemoteBusError = 0x40;
inline constexpr uint8_t kStatusPr = 0x20;
inline constexpr uint8_t kStatusTimeout = 0x04;
inline constexpr uint8_t kStatusLrc = 0x02;
inline constexpr uint8_t kStatusNoConnect = 0x01;
inline constexpr uint8_t kStatusErrors = kStatusParity | kStatusRemoteBusError | kStatusTimeout | kStatusLrc;
// LOC_CMD2
inline constexpr uint8_t kCmd2IntTest = 0x01;
// REM_CMD1
inline constexpr uint8_t kRemReset = 0x80;
inline constexpr uint8_t kRemClearPt = 0x40;
inline constexpr uint8_t kRemSysresetEnable = 0x20;
inline constexpr uint8_t kRemLockBus = 0x10;
inline constexpr uint8_t kRemIackLevel = 0x07;
// REM_STATUS
inline constexpr uint8_t kRemReady = 0x80;
inline constexpr uint8_t kRemBusLocked = 0x10;
inline constexpr uint8_t kRemPt = 0x02;
// REM_CARD_ID
inline constexpr uint8_t kVmeAdapterId = 0x80;

// BAR2: 16384 map registers of 32 bits.  0..8191 steer the pages of the
// BAR3 window, 8192..12287 the pages of the VME window onto PC memory,
// 12288..16383 steer nothing.
inline constexpr unsigned kMapRegisters = 16384;
inline constexpr unsigned kWindowPages = 8192;
inline constexpr unsigned kSlaveMapFirst = 8192;
inline constexpr unsigned kSlavePages = 4096;
inline constexpr uint32_t kPageSize = 0x1000;
// Map register word.
inline constexpr uint32_t kMapPageMask = 0xFFFFF000;
inline constexpr unsigned kMapAmShift = 6;  // bits 11..6: address modifier
inline constexpr uint32_t kMapAmMask = 0x3F;
inline constexpr unsigned kMapFunctionShift = 4;  // bits 5..4
inline constexpr uint32_t kMapFunctionVme = 2;
inline constexpr uint32_t kMapFunctionDualPort = 3;
inline constexpr uint32_t kMapRemote = 0x08;   // bit 3: the page reaches the remote card
inline constexpr uint32_t kMapSwap = 0x02;     // bit 1: byte swap
inline constexpr uint32_t kMapInvalid = 0x01;  // bit 0: the page steers nothing

// The remote card's VME-side register block (A16, 32 bytes at its jumpered
// address, byte registers, single cycles).
inline constexpr uint32_t kVmeBlockSize = 32;
inline constexpr uint32_t VME_CMD = 0x00;     // written
inline constexpr uint32_t VME_STATUS = 0x00;  // read
inline constexpr uint32_t VME_CARD_ID = 0x0C;
// VME_CMD
inline constexpr uint8_t kVmeSendPr = 0x80;  // interrupt the PC (LOC_STATUS PR_INT)
inline constexpr uint8_t kVmeClearPt = 0x40;
// VME_STATUS
inline constexpr uint8_t kVmeReady = 0x80;
inline constexpr uint8_t kVmePt = 0x02;         // the PC's programmed interrupt, not yet cleared
inline constexpr uint8_t kVmePrPending = 0x01;  // our interrupt to the PC, not yet cleared there

// PCI regions.
inline constexpr uint64_t kIoSize = 32;
inline constexpr uint64_t kMapSize = 0x10000;
inline constexpr uint64_t kWindowSize = 0x2000000;

}  // namespace tarnwick::sim::bit3::reg

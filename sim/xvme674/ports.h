// The XVME-674's VME interface as the host sees it: sixteen byte ports from
// 30h and fixed windows in physical memory.  Port numbers here are offsets
// from the block's base (30h).
#pragma once

#include <cstdint>

namespace tarnwick::sim::xvme674 {

inline constexpr uint32_t kPortBase = 0x30;
inline constexpr uint32_t kPortCount = 16;

// Windows in host physical memory.
inline constexpr uint64_t kPagedWindow = 0xE0000;  // 64 KB of A32, page from ports 34h/37h
inline constexpr uint64_t kPageSize = 0x10000;
inline constexpr uint64_t kIackSpace = 0xFC000000;  // byte 2n + 1 acknowledges level n
inline constexpr uint64_t kIackSize = 16;
inline constexpr uint64_t kA16Window = 0xFC010000;
inline constexpr uint64_t kA16Size = 0x10000;
inline constexpr uint64_t kA24Window = 0xFD000000;
inline constexpr uint64_t kA24Size = 0x1000000;
inline constexpr uint64_t kA32Direct = 0x40000000;  // VME A32 = host address up to FBFFFFFFh
inline constexpr uint64_t kA32DirectSize = 0xBC000000;

// The ISA interrupt the board raises (level-sensitive).
inline constexpr unsigned kInterruptLine = 10;

namespace port {

// 30h board control.
inline constexpr unsigned kControl = 0x0;
inline constexpr uint8_t kFailDark = 0x02;  // 0: FAIL lamp lit and SYSFAIL driven
inline constexpr uint8_t kPassLit = 0x04;
inline constexpr uint8_t kBusLock = 0x08;          // request and hold the VME bus
inline constexpr uint8_t kEventInterrupts = 0x10;  // local events reach the ISA interrupt
inline constexpr uint8_t kVmeInterrupts = 0x80;    // VME levels reach the ISA interrupt

// 31h: bit n set while IRQn is asserted on the backplane (n = 1..7).
inline constexpr unsigned kIrqStatus = 0x1;

// 32h event status.
inline constexpr unsigned kEventStatus = 0x2;
inline constexpr uint8_t kBusErrorLatched = 0x01;
inline constexpr uint8_t kAcfail = 0x02;
inline constexpr uint8_t kSysfail = 0x04;
inline constexpr uint8_t kPanelSwitch = 0x08;
inline constexpr uint8_t kGeneratedPending = 0x10;

// 33h bus status.
inline constexpr unsigned kBusStatus = 0x3;
inline constexpr uint8_t kRequestPending = 0x10;  // the lock asked for is not granted yet
inline constexpr uint8_t kBusOwned = 0x20;        // this board holds the bus
inline constexpr uint8_t kBusBusy = 0x40;         // some master holds the bus

// 34h and 37h: VME A23..A16 and A31..A24 of the paged window.
inline constexpr unsigned kPageLow = 0x4;
inline constexpr unsigned kPageHigh = 0x7;

// 36h master mode and interrupt generator.
inline constexpr unsigned kMasterMode = 0x6;
inline constexpr uint8_t kMasterEnable = 0x01;  // clear: the windows run no cycles
inline constexpr uint8_t kSupervisory = 0x02;
inline constexpr uint8_t kProgram = 0x04;   // program codes (A24, A32)
inline constexpr uint8_t kNoSwap = 0x08;    // clear: bytes of each access reversed
inline constexpr uint8_t kGenerate = 0x10;  // 0 to 1 raises the interrupt of bits 7..5
inline constexpr unsigned kGenerateLevelShift = 5;

// 38h slave window configuration.
inline constexpr unsigned kSlaveConfig = 0x8;
inline constexpr uint8_t kSlaveProgram = 0x01;  // program cycles accepted
inline constexpr uint8_t kSlaveA32 = 0x02;      // clear: A24
inline constexpr uint8_t kSlaveNonPrivileged = 0x04;
inline constexpr unsigned kSlaveSizeShift = 3;   // 00 4 MB, 01 8 MB, 10 16 MB, 11 32 MB
inline constexpr uint8_t kSlaveBaseBits = 0xC0;  // VME A23..A22 of the base

// 39h status/ID of generated interrupts; 3Ah slave base A31..A24.
inline constexpr unsigned kStatusId = 0x9;
inline constexpr unsigned kSlaveBase = 0xA;

// 3Bh slave control.
inline constexpr unsigned kSlaveControl = 0xB;
inline constexpr uint8_t kSlaveDisabled = 0x02;
inline constexpr uint8_t kMasterInUse = 0x04;  // kept; no effect on the model's cycles
inline constexpr uint8_t kSlaveNoSwap = 0x08;

// 3Dh: bit n enables IRQn (n = 1..7).
inline constexpr unsigned kIrqEnable = 0xD;

// 3Eh local event enables.
inline constexpr unsigned kEventEnable = 0xE;
inline constexpr uint8_t kBusErrorEnable = 0x01;  // written 0: the bus error latch clears
inline constexpr uint8_t kSysfailEnable = 0x02;
inline constexpr uint8_t kSwitchEnable = 0x04;
inline constexpr uint8_t kAcfailEnable = 0x08;

// 3Fh system.
inline constexpr unsigned kSystem = 0xF;
inline constexpr uint8_t kReleaseOnRequest = 0x04;  // clear: release when done
inline constexpr uint8_t kSystemJumper = 0x08;      // read only: system controller resources on
inline constexpr unsigned kTimeoutShift = 5;        // 01 8 us, 00 16 us, 10 32 us, 11 64 us

// Ports 35h and 3Ch decode nothing.
inline constexpr unsigned kUnused1 = 0x5;
inline constexpr unsigned kUnused2 = 0xC;

}  // namespace port

}  // namespace tarnwick::sim::xvme674

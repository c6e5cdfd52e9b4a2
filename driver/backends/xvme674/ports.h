#pragma once
// The XVME-674's VME interface as its back-end reaches it: the port block
// from ISA port 30h (offsets below), the fixed windows in host physical
// memory, the ISA interrupt.

#include <cstdint>

namespace tarnwick::backends::xvme674 {

inline constexpr std::uint32_t kIsaPortBase = 0x30;
inline constexpr std::uint32_t kPortCount = 16;
inline constexpr std::uint32_t kExtraPort = 0x219;  // claimed with the block, not used

inline constexpr std::uint64_t kPagedWindow = 0xE0000;
inline constexpr std::uint64_t kPageSize = 0x10000;
inline constexpr std::uint64_t kIackSpace = 0xFC000000;
inline constexpr std::uint64_t kIackSize = 16;
inline constexpr std::uint64_t kA16Window = 0xFC010000;
inline constexpr std::uint64_t kA16Size = 0x10000;
inline constexpr std::uint64_t kA24Window = 0xFD000000;
inline constexpr std::uint64_t kA24Size = 0x1000000;
// VME A32 addresses from here to kA32DirectLast are the same host addresses.
inline constexpr std::uint64_t kA32Direct = 0x40000000;
inline constexpr std::uint64_t kA32DirectLast = 0xFBFFFFFF;

inline constexpr std::uint32_t kIsaInterrupt = 10;

namespace port {
inline constexpr unsigned kControl = 0x0;        // 30h
inline constexpr std::uint8_t kFailDark = 0x02;  // clear: FAIL lit and SYSFAIL asserted
inline constexpr std::uint8_t kPassLit = 0x04;
inline constexpr std::uint8_t kBusLock = 0x08;
inline constexpr std::uint8_t kInterruptsOn = 0x90;  // bits 7 and 4: set with any enabled source

inline constexpr unsigned kIrqStatus = 0x1;  // 31h: bit n, IRQn pending

inline constexpr unsigned kEventStatus = 0x2;  // 32h
inline constexpr std::uint8_t kBusErrorLatched = 0x01;
inline constexpr std::uint8_t kAcfail = 0x02;
inline constexpr std::uint8_t kSysfail = 0x04;
inline constexpr std::uint8_t kPanelSwitch = 0x08;
inline constexpr std::uint8_t kGeneratedPending = 0x10;

inline constexpr unsigned kBusStatus = 0x3;  // 33h
inline constexpr std::uint8_t kRequestPending = 0x10;

inline constexpr unsigned kPageLow = 0x4;  // 34h: VME A23..A16 of the paged window

inline constexpr unsigned kMasterMode = 0x6;  // 36h
inline constexpr std::uint8_t kMasterOn = 0x01;
inline constexpr std::uint8_t kSupervisory = 0x02;
inline constexpr std::uint8_t kProgram = 0x04;
inline constexpr std::uint8_t kNoSwap = 0x08;
inline constexpr std::uint8_t kGenerate = 0x10;
inline constexpr unsigned kLevelShift = 5;

inline constexpr unsigned kPageHigh = 0x7;  // 37h: VME A31..A24 of the paged window

inline constexpr unsigned kSlaveConfig = 0x8;  // 38h
inline constexpr std::uint8_t kSlaveProgram = 0x01;
inline constexpr std::uint8_t kSlaveA32 = 0x02;
inline constexpr std::uint8_t kSlaveNonPrivileged = 0x04;
inline constexpr unsigned kSlaveSizeShift = 3;
inline constexpr std::uint8_t kSlaveBaseBits = 0xC0;  // VME A23..A22

inline constexpr unsigned kStatusId = 0x9;   // 39h
inline constexpr unsigned kSlaveBase = 0xA;  // 3Ah: VME A31..A24 of the slave window

inline constexpr unsigned kSlaveControl = 0xB;  // 3Bh
inline constexpr std::uint8_t kSlaveDisabled = 0x02;
inline constexpr std::uint8_t kMasterInUse = 0x04;
inline constexpr std::uint8_t kSlaveNoSwap = 0x08;

inline constexpr unsigned kIrqEnable = 0xD;  // 3Dh: bit n enables IRQn

inline constexpr unsigned kEventEnable = 0xE;  // 3Eh
inline constexpr std::uint8_t kBusErrorEnable = 0x01;
inline constexpr std::uint8_t kSysfailEnable = 0x02;
inline constexpr std::uint8_t kSwitchEnable = 0x04;
inline constexpr std::uint8_t kAcfailEnable = 0x08;

inline constexpr unsigned kSystem = 0xF;  // 3Fh
inline constexpr std::uint8_t kReleaseOnRequest = 0x04;
inline constexpr std::uint8_t kSystemJumper = 0x08;
inline constexpr unsigned kTimeoutShift = 5;
inline constexpr std::uint8_t kTimeoutBits = 0x60;
}  // namespace port

}  // namespace tarnwick::backends::xvme674

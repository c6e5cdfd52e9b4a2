// The Vendor_Control codes the VME built-ins issue, and the one-word value
// most of them exchange with the host.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/memory.h"

namespace tarnwick::kernelc::vme {

enum ControlCode : std::uint32_t {
    kFailLampQuery = 0,
    kFailLampSet = 1,
    kPassLampQuery = 2,
    kPassLampSet = 3,
    kDefaultVector = 4,
    kGenPending = 5,
    kGenCancel = 6,
    kGenRaise = 7,
    kUniverseFieldRead = 8,
    kUniverseFieldWrite = 9,
    kMasterSlaveDeadlock = 10,
    kSlaveActive = 11,
    kBusLock = 12,
    kSentAckCount = 13,
    kSentErrorCount = 14,
    kBusErrorCount = 15,
    kPulseSysfail = 16,
    kUniverseRegisterBase = 17,
    kSystemInformation = 18,
    kSystemController = 19,
    kSystemStatus = 20,
    kBit3FieldRead = 22,
    kBit3FieldWrite = 23,
    kArbitrationMode = 25,
    kBusErrorTimeout = 26,
    kArbitrationTimeout = 27,
    kPci64 = 28,
    kLocalReset = 29,
    kPanelReset = 30,
    kTsi148FieldRead = 33,
    kTsi148FieldWrite = 34,
    kTsi148RegisterBase = 35,
};

inline constexpr std::size_t kSystemInformationBytes = 284;

// NT_SUCCESS of a status a control code answered.
inline bool control_ok(std::uint32_t status) { return std::int32_t(status) >= 0; }

// One little-endian 32-bit word handed to Vendor_Control and read back.
class ControlWord {
public:
    explicit ControlWord(std::uint32_t initial = 0) { store_u32(bytes_.data(), initial); }
    std::span<std::uint8_t> bytes() { return bytes_; }
    std::uint32_t value() const { return load_u32(bytes_.data()); }

private:
    std::array<std::uint8_t, 4> bytes_{};
};

}  // namespace tarnwick::kernelc::vme

// NT status values the library's file built-ins report, and the small
// error code a program reads through errno() for each of them.
#pragma once

#include <cstdint>

namespace tarnwick::kernelc::library {

inline constexpr std::uint32_t kStatusSuccess = 0;
inline constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;
inline constexpr std::uint32_t kStatusInvalidHandle = 0xC0000008;
inline constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;
inline constexpr std::uint32_t kStatusNoSuchDevice = 0xC000000E;
inline constexpr std::uint32_t kStatusNoSuchFile = 0xC000000F;
inline constexpr std::uint32_t kStatusEndOfFile = 0xC0000011;
inline constexpr std::uint32_t kStatusNoMemory = 0xC0000017;
inline constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;
inline constexpr std::uint32_t kStatusObjectNameInvalid = 0xC0000033;
inline constexpr std::uint32_t kStatusObjectNameCollision = 0xC0000035;
inline constexpr std::uint32_t kStatusObjectPathInvalid = 0xC0000039;
inline constexpr std::uint32_t kStatusObjectPathNotFound = 0xC000003A;
inline constexpr std::uint32_t kStatusObjectPathSyntaxBad = 0xC000003B;
inline constexpr std::uint32_t kStatusSharingViolation = 0xC0000043;
inline constexpr std::uint32_t kStatusDiskFull = 0xC000007F;
inline constexpr std::uint32_t kStatusFileIsADirectory = 0xC00000BA;

// errno codes that do not come from an NT status.
inline constexpr int kErrnoInvalidAccess = 1;
inline constexpr int kErrnoEmptyName = 2;
inline constexpr int kErrnoNameMemory = 3;

// The errno a failing status gives (0 for success).
constexpr int errno_from_status(std::uint32_t status) {
    switch (status) {
        case kStatusSuccess: return 0;
        case kStatusInvalidHandle: return 7;
        case kStatusNoSuchDevice:
        case kStatusNoSuchFile: return 4;
        case kStatusEndOfFile: return 10;
        case kStatusAccessDenied: return 8;
        case kStatusObjectPathInvalid:
        case kStatusObjectPathSyntaxBad: return 3;
        case kStatusObjectPathNotFound: return 5;
        default: return 12;
    }
}

}  // namespace tarnwick::kernelc::library

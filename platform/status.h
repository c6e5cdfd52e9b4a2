// NTSTATUS values used across the driver, and the mapping of a status to an
// errno value for the FUSE front ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The result of every kernel operation: severity in bits 30-31 (0 success,
// 1 informational, 2 warning, 3 error), facility and code below.
using NTSTATUS = std::uint32_t;

// Success and informational values.
inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
inline constexpr NTSTATUS STATUS_WAIT_0 = 0x00000000;  // wait_any: + index of the satisfied object
inline constexpr NTSTATUS STATUS_ABANDONED = 0x00000080;
inline constexpr NTSTATUS STATUS_USER_APC = 0x000000C0;
inline constexpr NTSTATUS STATUS_ALERTED = 0x00000101;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_REPARSE = 0x00000104;
inline constexpr NTSTATUS STATUS_MORE_ENTRIES = 0x00000105;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = 0x40000000;
// Warnings.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = 0x80000005;
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = 0x80000011;
inline constexpr NTSTATUS STATUS_VERIFY_REQUIRED = 0x80000016;
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = 0x8000001A;
// Errors.
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = 0xC0000001;
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = 0xC0000002;
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = 0xC0000003;
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = 0xC0000004;
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = 0xC0000005;
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = 0xC0000008;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = 0xC000000D;
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = 0xC000000E;
inline constexpr NTSTATUS STATUS_NO_SUCH_FILE = 0xC000000F;
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
inline constexpr NTSTATUS STATUS_END_OF_FILE = 0xC0000011;
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = 0xC0000016;
inline constexpr NTSTATUS STATUS_NO_MEMORY = 0xC0000017;
inline constexpr NTSTATUS STATUS_CONFLICTING_ADDRESSES = 0xC0000018;
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = 0xC0000022;
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = 0xC0000023;
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = 0xC0000024;
inline constexpr NTSTATUS STATUS_NOT_LOCKED = 0xC000002A;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = 0xC0000033;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = 0xC0000035;
inline constexpr NTSTATUS STATUS_OBJECT_PATH_INVALID = 0xC0000039;
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = 0xC000003A;
inline constexpr NTSTATUS STATUS_OBJECT_PATH_SYNTAX_BAD = 0xC000003B;
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = 0xC0000043;
inline constexpr NTSTATUS STATUS_SEMAPHORE_LIMIT_EXCEEDED = 0xC0000047;
inline constexpr NTSTATUS STATUS_DELETE_PENDING = 0xC0000056;
inline constexpr NTSTATUS STATUS_INTEGER_OVERFLOW = 0xC0000095;
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = 0xC000009A;
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = 0xC000009C;
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = 0xC000009D;
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = 0xC00000A2;
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = 0xC00000A3;
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = 0xC00000B5;
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = 0xC00000BA;
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = 0xC00000BB;
inline constexpr NTSTATUS STATUS_DEVICE_DOES_NOT_EXIST = 0xC00000C0;
inline constexpr NTSTATUS STATUS_ADAPTER_HARDWARE_ERROR = 0xC00000C2;
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = 0xC0000103;
inline constexpr NTSTATUS STATUS_CANCELLED = 0xC0000120;
inline constexpr NTSTATUS STATUS_REGISTRY_CORRUPT = 0xC000014C;
inline constexpr NTSTATUS STATUS_REGISTRY_IO_FAILED = 0xC000014D;
inline constexpr NTSTATUS STATUS_UNRECOGNIZED_VOLUME = 0xC000014F;
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = 0xC0000184;
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = 0xC0000206;
inline constexpr NTSTATUS STATUS_NOT_FOUND = 0xC0000225;

// True for success and informational values (severity 0 or 1).
constexpr bool NT_SUCCESS(NTSTATUS status) { return static_cast<std::int32_t>(status) >= 0; }
constexpr bool NT_INFORMATION(NTSTATUS status) { return (status >> 30) == 1; }
constexpr bool NT_WARNING(NTSTATUS status) { return (status >> 30) == 2; }
constexpr bool NT_ERROR(NTSTATUS status) { return (status >> 30) == 3; }

// The constant's name ("STATUS_CANCELLED"), or an empty view for a value
// that has no name here.
std::string_view status_name(NTSTATUS status);

// Text for logs: the name when known, else "0xC00000FF".
std::string status_text(NTSTATUS status);

// The errno a Linux caller sees for a failed request; 0 for a success or
// informational status (STATUS_PENDING included: it is never a final result).
// Unknown error values give EIO, unknown warnings 0.
int status_to_errno(NTSTATUS status);

}  // namespace tarnwick::platform

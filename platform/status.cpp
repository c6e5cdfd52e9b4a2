#include "platform/status.h"

#include <cerrno>
#include <cstdio>

namespace tarnwick::platform {
namespace {

struct StatusRow {
    NTSTATUS status;
    std::string_view name;
    int error;  // errno at the FUSE edge
};

#define ROW(s, e) \
    StatusRow { s, #s, e }
// One table: the name of each status and the errno a Linux caller sees.
constexpr StatusRow kStatusTable[] = {
    ROW(STATUS_SUCCESS, 0),
    ROW(STATUS_ABANDONED, 0),
    ROW(STATUS_USER_APC, 0),
    ROW(STATUS_ALERTED, 0),
    ROW(STATUS_TIMEOUT, ETIMEDOUT),
    ROW(STATUS_PENDING, 0),
    ROW(STATUS_REPARSE, 0),
    ROW(STATUS_MORE_ENTRIES, 0),
    ROW(STATUS_OBJECT_NAME_EXISTS, 0),
    ROW(STATUS_BUFFER_OVERFLOW, EOVERFLOW),
    ROW(STATUS_DEVICE_BUSY, EBUSY),
    ROW(STATUS_VERIFY_REQUIRED, EAGAIN),
    ROW(STATUS_NO_MORE_ENTRIES, ENOENT),
    ROW(STATUS_UNSUCCESSFUL, EIO),
    ROW(STATUS_NOT_IMPLEMENTED, ENOSYS),
    ROW(STATUS_INVALID_INFO_CLASS, EINVAL),
    ROW(STATUS_INFO_LENGTH_MISMATCH, EINVAL),
    ROW(STATUS_ACCESS_VIOLATION, EFAULT),
    ROW(STATUS_INVALID_HANDLE, EBADF),
    ROW(STATUS_INVALID_PARAMETER, EINVAL),
    ROW(STATUS_NO_SUCH_DEVICE, ENODEV),
    ROW(STATUS_NO_SUCH_FILE, ENOENT),
    ROW(STATUS_INVALID_DEVICE_REQUEST, ENOTTY),
    ROW(STATUS_END_OF_FILE, ENODATA),
    ROW(STATUS_MORE_PROCESSING_REQUIRED, EIO),
    ROW(STATUS_NO_MEMORY, ENOMEM),
    ROW(STATUS_CONFLICTING_ADDRESSES, EADDRINUSE),
    ROW(STATUS_ACCESS_DENIED, EACCES),
    ROW(STATUS_BUFFER_TOO_SMALL, ERANGE),
    ROW(STATUS_OBJECT_TYPE_MISMATCH, EINVAL),
    ROW(STATUS_NOT_LOCKED, ENOLCK),
    ROW(STATUS_OBJECT_NAME_INVALID, EINVAL),
    ROW(STATUS_OBJECT_NAME_NOT_FOUND, ENOENT),
    ROW(STATUS_OBJECT_NAME_COLLISION, EEXIST),
    ROW(STATUS_OBJECT_PATH_INVALID, ENOTDIR),
    ROW(STATUS_OBJECT_PATH_NOT_FOUND, ENOENT),
    ROW(STATUS_OBJECT_PATH_SYNTAX_BAD, EINVAL),
    ROW(STATUS_SHARING_VIOLATION, EBUSY),
    ROW(STATUS_SEMAPHORE_LIMIT_EXCEEDED, EOVERFLOW),
    ROW(STATUS_DELETE_PENDING, ENOENT),
    ROW(STATUS_INTEGER_OVERFLOW, EOVERFLOW),
    ROW(STATUS_INSUFFICIENT_RESOURCES, ENOMEM),
    ROW(STATUS_DEVICE_DATA_ERROR, EIO),
    ROW(STATUS_DEVICE_NOT_CONNECTED, ENXIO),
    ROW(STATUS_MEDIA_WRITE_PROTECTED, EROFS),
    ROW(STATUS_DEVICE_NOT_READY, EAGAIN),
    ROW(STATUS_IO_TIMEOUT, ETIMEDOUT),
    ROW(STATUS_FILE_IS_A_DIRECTORY, EISDIR),
    ROW(STATUS_NOT_SUPPORTED, EOPNOTSUPP),
    ROW(STATUS_DEVICE_DOES_NOT_EXIST, ENODEV),
    ROW(STATUS_ADAPTER_HARDWARE_ERROR, EIO),
    ROW(STATUS_NOT_A_DIRECTORY, ENOTDIR),
    ROW(STATUS_CANCELLED, EINTR),
    ROW(STATUS_REGISTRY_CORRUPT, EIO),
    ROW(STATUS_REGISTRY_IO_FAILED, EIO),
    ROW(STATUS_UNRECOGNIZED_VOLUME, ENODEV),
    ROW(STATUS_INVALID_DEVICE_STATE, EIO),
    ROW(STATUS_INVALID_BUFFER_SIZE, EINVAL),
    ROW(STATUS_NOT_FOUND, ENOENT),
};
#undef ROW

const StatusRow* find(NTSTATUS status) {
    for (const auto& row : kStatusTable) {
        // STATUS_WAIT_0 shares the value of STATUS_SUCCESS; the first row wins.
        if (row.status == status) return &row;
    }
    return nullptr;
}

}  // namespace

std::string_view status_name(NTSTATUS status) {
    const StatusRow* row = find(status);
    return row ? row->name : std::string_view{};
}

std::string status_text(NTSTATUS status) {
    if (auto name = status_name(status); !name.empty()) return std::string(name);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(status));
    return buf;
}

int status_to_errno(NTSTATUS status) {
    if (const StatusRow* row = find(status)) {
        // Informational values are never errors, whatever the table says.
        return NT_SUCCESS(status) && status != STATUS_TIMEOUT ? 0 : row->error;
    }
    return NT_ERROR(status) ? EIO : 0;
}

}  // namespace tarnwick::platform

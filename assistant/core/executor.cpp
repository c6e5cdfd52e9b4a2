#include "assistant/core/executor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::assistant {

std::uint32_t windows_error(int error_number) {
    switch (error_number) {
        case 0: return 0;
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case EMFILE:
        case ENFILE: return kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR: return kErrorAccessDenied;
        case EBADF: return kErrorInvalidHandle;
        case ENOMEM: return kErrorNotEnoughMemory;
        case EROFS: return kErrorWriteProtect;
        case EBUSY:
        case ETXTBSY: return kErrorSharingViolation;
        case EEXIST: return kErrorFileExists;
        case EINVAL: return kErrorInvalidParameter;
        case ENOSPC:
        case EDQUOT: return kErrorDiskFull;
        case ENAMETOOLONG: return kErrorFilenameTooLong;
        default: return kErrorGenFailure;
    }
}

std::optional<ReplyBytes> Executor::execute(std::span<const std::uint8_t, kRequestSize> bytes) {
    const ServiceRequest request(bytes);
    switch (request.command()) {
        case kCommandOpen: return open(request);
        case kCommandClose: files_.erase(request.handle()); return std::nullopt;
        case kCommandWrite: return transfer(request, true);
        case kCommandRead: return transfer(request, false);
        case kCommandPost:
            if (hooks_.post) hooks_.post(request.message());
            return std::nullopt;
        case kCommandWake:
            if (hooks_.wake) hooks_.wake();
            return std::nullopt;
        default:
            reporter_.report(kIconStop, "Unexpected AVME command: %d", static_cast<int>(request.command()));
            return std::nullopt;
    }
}

ReplyBytes Executor::open(const ServiceRequest& request) {
    ReplyBytes reply = reply_for(request);
    set_reply_field(reply, kReplyHandle, kInvalidHandle);
    std::string name;
    std::uint32_t error = 0;
    if (!request.file_name(name) || name.empty() || name.find('\0') != std::string::npos) {
        error = kErrorInvalidParameter;
    } else if (files_.size() >= kHandleLimit) {
        error = kErrorTooManyOpenFiles;
    } else {
        // Read and write, opened or created, each write reaching the disk.
        platform::UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_DSYNC | O_CLOEXEC | O_NOCTTY, 0644));
        if (!fd) {
            error = windows_error(errno);
        } else {
            while (files_.contains(next_handle_) || next_handle_ == kInvalidHandle || next_handle_ == 0) ++next_handle_;
            set_reply_field(reply, kReplyHandle, next_handle_);
            files_.emplace(next_handle_++, std::move(fd));
        }
    }
    set_reply_field(reply, kReplyError, error);
    return reply;
}

ReplyBytes Executor::transfer(const ServiceRequest& request, bool write) {
    ReplyBytes reply = reply_for(request);
    const auto it = files_.find(request.handle());
    std::uint32_t error = 0;
    ssize_t moved = 0;
    if (it == files_.end()) {
        error = kErrorInvalidHandle;
    } else if (request.count() > kTransferLimit) {
        error = kErrorInvalidParameter;
    } else if (write) {
        moved = ::pwrite(it->second.get(), request.data().data(), request.count(), request.offset());
    } else {
        moved = ::pread(it->second.get(), reply.data() + kReplyData, request.count(), request.offset());
    }
    if (moved < 0) {
        error = windows_error(errno);
        moved = 0;
    }
    set_reply_field(reply, kReplyError, error);
    set_reply_field(reply, kReplyTransferred, static_cast<std::uint32_t>(moved));
    return reply;
}

}  // namespace tarnwick::assistant

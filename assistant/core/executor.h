#pragma once
// The service executor: carries out one service request (commands 1-6) and
// gives the reply for the commands that have one (open, write, read).
//
// Files opened for the driver are kept in a table of their own and named by
// small handles, so a request can reach only files it opened itself, never
// a descriptor the service host uses for anything else.  Error codes in
// replies are the Windows error numbers the driver's side expects.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "assistant/core/reporter.h"
#include "assistant/core/service_records.h"
#include "platform/unique_fd.h"

namespace tarnwick::assistant {

// Windows error numbers of the replies.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorWriteProtect = 19;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorFilenameTooLong = 206;

std::uint32_t windows_error(int error_number);

class Executor {
public:
    struct Hooks {
        std::function<void(const WindowMessage&)> post;  // command 5
        std::function<void()> wake;                      // command 6
    };
    // Files the driver may have open at once.
    static constexpr std::size_t kHandleLimit = 64;

    Executor(Reporter& reporter, Hooks hooks) : reporter_(reporter), hooks_(std::move(hooks)) {}

    std::optional<ReplyBytes> execute(std::span<const std::uint8_t, kRequestSize> request);

    std::size_t open_files() const { return files_.size(); }

private:
    ReplyBytes open(const ServiceRequest& request);
    ReplyBytes transfer(const ServiceRequest& request, bool write);

    Reporter& reporter_;
    Hooks hooks_;
    std::map<std::uint32_t, platform::UniqueFd> files_;
    std::uint32_t next_handle_ = 1;
};

}  // namespace tarnwick::assistant

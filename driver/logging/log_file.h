#pragma once
// Read-only access to the operations log file that the assistant keeps, for
// the V drive's \TRNWLOG.TXT.  The file is opened for each operation and
// closed again, so the assistant can write, rename or delete it at any time.

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/status.h"

namespace tarnwick::driver {

class LogFile {
public:
    explicit LogFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    struct OpenResult {
        platform::NTSTATUS status;
        std::uint64_t size;  // the file's end position at open
    };
    // Opens the file, takes its size and closes it again.
    OpenResult open() const;

    struct ReadResult {
        platform::NTSTATUS status;
        std::size_t bytes;
    };
    // Reads at offset.  STATUS_END_OF_FILE for a zero-length read or one that
    // returns nothing; STATUS_SHARING_VIOLATION when the file cannot be opened.
    ReadResult read(std::uint64_t offset, std::span<std::uint8_t> out) const;

    // The file is read-only through the driver.
    static platform::NTSTATUS write() { return platform::STATUS_ACCESS_DENIED; }

private:
    std::filesystem::path path_;
};

}  // namespace tarnwick::driver

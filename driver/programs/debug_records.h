#pragma once
// The records of a Kernel C file's debug channel: the 156-byte command
// record the debugger writes at the debug offset, and the status block
// (1536 bytes; its first 640 are the short status) a status command
// answers with.  Fields sit at fixed byte offsets, little-endian, unaligned;
// every byte not named here is zero.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tarnwick::programs {

inline constexpr std::int64_t kDebugOffset = 0x60000000;
inline constexpr std::size_t kCommandRecordSize = 156;
inline constexpr std::size_t kCommandTextSize = 148;
inline constexpr std::size_t kStatusBlockSize = 1536;
inline constexpr std::size_t kShortStatusSize = 640;

enum DebugCode : std::int32_t {
    kRun = 0,
    kStatus = 1,
    kCurrentFileName = 2,
    kClearError = 3,
    kStop = 4,
    kBreak = 5,
    kFileNameOfIndex = 6,
    kStep = 7,
    kStepOver = 8,
    kSetBreakpoint = 9,
    kClearBreakpoint = 10,
    kClearBreakpoints = 11,
    kWatch = 12,
    kShortStatus = 13,
};

struct DebugCommand {
    std::size_t length = 0;  // bytes the client wrote
    std::int32_t code = -1;
    std::int32_t argument = 0;
    std::string text;  // up to the first NUL; the record's last byte counts as NUL
};

// A record shorter than 4 bytes has no command (code -1).
DebugCommand decode_command(std::span<const std::uint8_t> record);

// What the status block reports.
struct StatusFields {
    std::int32_t exit_code = 0;
    bool running = false;
    bool paused = false;
    std::uint32_t pause_count = 0;
    std::int32_t file_index = 0;  // 0: the program text, n: the n-th include file
    std::int32_t line = 0;
    std::int32_t error = 0;
    std::int32_t pause_line = 0;
};

std::array<std::uint8_t, kStatusBlockSize> encode_status(const StatusFields& fields);

}  // namespace tarnwick::programs

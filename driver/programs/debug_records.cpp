#include "driver/programs/debug_records.h"

#include <algorithm>

#include "platform/le_fields.h"

namespace tarnwick::programs {

using platform::get_le;
using platform::put_le;

namespace {
// Byte offsets of the status block.
constexpr std::size_t kExitCodeAt = 4;
constexpr std::size_t kRunningAt = 16;
constexpr std::size_t kPausedAt = 17;
constexpr std::size_t kPauseCountAt = 18;
constexpr std::size_t kFileAt = 167;
constexpr std::size_t kLineAt = 171;
constexpr std::size_t kErrorAt = 553;
constexpr std::size_t kPauseLineAt = 1139;
}  // namespace

DebugCommand decode_command(std::span<const std::uint8_t> record) {
    DebugCommand c;
    c.length = record.size();
    if (record.size() < 4) return c;
    c.code = static_cast<std::int32_t>(get_le(record, 0, 4));
    c.argument = static_cast<std::int32_t>(get_le(record, 4, 4));
    if (record.size() > 8) {
        // The text's last byte is always taken as its end.
        const auto text = record.subspan(8, std::min(record.size() - 8, kCommandTextSize - 1));
        const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
        c.text.assign(text.begin(), end);
    }
    return c;
}

std::array<std::uint8_t, kStatusBlockSize> encode_status(const StatusFields& f) {
    std::array<std::uint8_t, kStatusBlockSize> b{};  // the reserved bytes stay zero
    put_le(b, kExitCodeAt, static_cast<std::uint32_t>(f.exit_code), 4);
    b[kRunningAt] = f.running ? 1 : 0;
    b[kPausedAt] = f.paused ? 1 : 0;
    put_le(b, kPauseCountAt, f.pause_count, 4);
    put_le(b, kFileAt, static_cast<std::uint32_t>(f.file_index), 4);
    put_le(b, kLineAt, static_cast<std::uint32_t>(f.line), 4);
    put_le(b, kErrorAt, static_cast<std::uint32_t>(f.error), 4);
    put_le(b, kPauseLineAt, static_cast<std::uint32_t>(f.pause_line), 4);
    return b;
}

}  // namespace tarnwick::programs

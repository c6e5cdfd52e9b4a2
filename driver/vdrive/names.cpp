#include "driver/vdrive/names.h"

#include <cctype>
#include <cstring>

namespace tarnwick::vdrive {

namespace {

enum class Case { none, upper, lower, mixed };

// Looks at ASCII letters alone, so "A(1)" is upper and "123" is none.
Case case_of(std::string_view s) {
    bool up = false, low = false;
    for (unsigned char c : s) {
        if (c >= 'A' && c <= 'Z') up = true;
        if (c >= 'a' && c <= 'z') low = true;
    }
    if (up && low) return Case::mixed;
    if (low) return Case::lower;
    if (up) return Case::upper;
    return Case::none;
}

char short_char(unsigned char c) {
    if (!valid_short_char(c)) return '_';
    return static_cast<char>(std::toupper(c));
}

// Long-name entries carry 13 UTF-16 units at these byte offsets.
constexpr std::size_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

}  // namespace

bool valid_short_char(unsigned char c) {
    if (c >= 0x80) return true;
    if (std::isalnum(c)) return true;
    // strchr also finds the terminating zero, so c == 0 needs its own test.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

ShortName derive_short_name(std::string_view entry_name) {
    std::string_view base = entry_name, ext;
    if (auto dot = entry_name.rfind('.'); dot != std::string_view::npos) {
        base = entry_name.substr(0, dot);
        ext = entry_name.substr(dot + 1);
    }
    ShortName out;
    out.name.fill(' ');
    Case bc = case_of(base), ec = case_of(ext);
    bool all_valid = !base.empty();
    for (unsigned char c : base) all_valid = all_valid && valid_short_char(c);
    for (unsigned char c : ext) all_valid = all_valid && valid_short_char(c);
    out.needs_long_name = base.size() > 8 || ext.size() > 3 || bc == Case::mixed || ec == Case::mixed || !all_valid;
    for (std::size_t i = 0; i < base.size() && i < 8; ++i) out.name[i] = short_char(base[i]);
    for (std::size_t i = 0; i < ext.size() && i < 3; ++i) out.name[8 + i] = short_char(ext[i]);
    if (!out.needs_long_name) {
        if (bc == Case::lower) out.case_flags |= kLowerBase;
        if (ec == Case::lower) out.case_flags |= kLowerExtension;
    }
    return out;
}

std::optional<std::array<char, 11>> with_tail(const std::array<char, 11>& base, unsigned number) {
    std::string tail = "~" + std::to_string(number);
    if (tail.size() > 8) return std::nullopt;  // more than 7 digits
    // The base gives way to the tail: "SEA(A000" becomes "SEA(A0~1" with 1 and "SEA(A~10" with 10,
    // while "A" becomes "A~1". The extension is left alone.
    std::size_t keep = 0;
    while (keep < 8 - tail.size() && base[keep] != ' ') ++keep;
    std::array<char, 11> out = base;
    for (std::size_t i = 0; i < 8; ++i) out[i] = ' ';
    for (std::size_t i = 0; i < keep; ++i) out[i] = base[i];
    for (std::size_t i = 0; i < tail.size(); ++i) out[keep + i] = tail[i];
    return out;
}

std::uint8_t short_name_checksum(const std::array<char, 11>& name) {
    std::uint8_t sum = 0;
    for (char c : name) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(c));
    return sum;
}

std::vector<RawEntry> long_name_entries(std::string_view text, std::uint8_t checksum) {
    std::size_t count = (text.size() + 12) / 13;
    std::vector<RawEntry> out(count);
    for (std::size_t seq = 1; seq <= count; ++seq) {
        RawEntry& e = out[count - seq];
        e.fill(0);
        e[0] = static_cast<std::uint8_t>(seq | (seq == count ? 0x40 : 0));
        e[11] = kAttrLongName;
        e[13] = checksum;
        for (std::size_t u = 0; u < 13; ++u) {
            std::size_t i = (seq - 1) * 13 + u;
            std::uint16_t unit = i < text.size() ? static_cast<unsigned char>(text[i]) : i == text.size() ? 0 : 0xFFFF;
            put_le16(e, kUnitOffsets[u], unit);
        }
    }
    return out;
}

std::optional<std::string> decode_long_name(std::span<const std::uint8_t> run) {
    const std::size_t entries = run.size() / kEntrySize;
    if (entries == 0 || !(run[0] & 0x40)) return std::nullopt;
    std::size_t count = run[0] & 0x3F;
    if (count != entries) return std::nullopt;
    std::string text;
    for (std::size_t seq = 1; seq <= count; ++seq) {
        const std::span<const std::uint8_t> e = run.subspan((count - seq) * kEntrySize, kEntrySize);
        if ((e[0] & 0x3F) != seq || e[11] != kAttrLongName) return std::nullopt;
        for (std::size_t u = 0; u < 13; ++u) {
            std::uint16_t unit = get_le16(e, kUnitOffsets[u]);
            if (unit == 0) return text;
            if (unit == 0xFFFF) return text;
            text.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
        }
    }
    return text;
}

std::optional<std::string> decode_long_name(const std::vector<RawEntry>& entries) {
    std::vector<std::uint8_t> run;
    for (const RawEntry& e : entries) run.insert(run.end(), e.begin(), e.end());
    return decode_long_name(run);
}

}  // namespace tarnwick::vdrive

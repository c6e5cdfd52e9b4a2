#pragma once
// Directory names for open resources: the 8.3 short name (with case flags or
// a "~number" tail) and the VFAT long-name entries that carry the full text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/vdrive/fat12.h"

namespace tarnwick::vdrive {

struct ShortName {
    std::array<char, 11> name{};  // 8 + 3, blank padded, upper case
    std::uint8_t case_flags = 0;  // kLowerBase / kLowerExtension
    bool needs_long_name = false;
};

// Splits the entry name at its last "." and decides whether an 8.3 name can
// hold it.  When it cannot, the short name is left without its "~number"
// tail; with_tail() adds it.
ShortName derive_short_name(std::string_view entry_name);

// The short name with "~number" filling the base to 8 characters, or nullopt
// when the number has more than 7 digits.
std::optional<std::array<char, 11>> with_tail(const std::array<char, 11>& base, unsigned number);

// The checksum of an 11-byte short name that every long-name entry carries.
std::uint8_t short_name_checksum(const std::array<char, 11>& name);

// The long-name entries for a text, in the order they stand in the directory
// (highest sequence number, marked 40h, first).
std::vector<RawEntry> long_name_entries(std::string_view text, std::uint8_t checksum);

// Reassembles the text of a run of long-name entries (as read from the
// directory, first entry first); nullopt when the run is malformed.  `run`:
// the entries' bytes as they stand in the directory.
std::optional<std::string> decode_long_name(std::span<const std::uint8_t> run);
std::optional<std::string> decode_long_name(const std::vector<RawEntry>& entries);

// True when a character may stand in an 8.3 name as it is.
bool valid_short_char(unsigned char c);

}  // namespace tarnwick::vdrive

#pragma once
// The text formats of master files: a pretty-printed dump (81-character lines
// of 16 bytes), and cells of unsigned decimal, signed decimal or hexadecimal
// numbers with an optional separator and row breaks.  The start routine
// converts between them and the bus's bytes (bridge_pass.h); binary data
// needs neither.

#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/grammar/request.h"

namespace tarnwick::transfer {

inline constexpr std::uint32_t kPrettyLineChars = 81;
inline constexpr std::uint32_t kPrettyLineBytes = 16;

// Text for VME data.  `data` holds the VME bytes from `data_vme_offset`
// (relative to the start address, at the start of a cell or line); the text
// begins at the column (file_offset modulo characters per cell) of that cell
// and fills `out` as far as the data reaches.  Returns the characters written.
std::size_t format_text(const grammar::MasterPart& master, std::uint64_t file_offset, std::uint64_t data_vme_offset,
                        std::span<const std::uint8_t> data, std::span<std::byte> out);

struct ParseResult {
    std::size_t consumed = 0;  // characters of the text used
    std::size_t produced = 0;  // bytes of complete cells stored into out
};

// Binary cells from written text, in the layout reads produce.  Parsing
// starts at the column (file_offset modulo characters per cell), continues a
// partial value kept in `state`, and stops when the text is used up or a
// completed cell finds no room in `out`.  A value still incomplete at the end
// stays in `state`.
ParseResult parse_text(const grammar::MasterPart& master, grammar::FormatLayout& state, std::uint64_t file_offset,
                       std::span<const std::byte> text, std::span<std::uint8_t> out);

}  // namespace tarnwick::transfer

#pragma once
// The text formats of master files: a pretty-printed dump (81-character lines
// of 16 bytes), and cells of unsigned decimal, signed decimal or hexadecimal
// numbers with an optional separator and row breaks.  Back-ends call these
// two routines for the text formats; binary data needs neither.

#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/backends/vendor_ops.h"
#include "driver/grammar/request.h"
#include "driver/transfer/transfer_record.h"

namespace tarnwick::transfer {

inline constexpr std::uint32_t kPrettyLineChars = 81;
inline constexpr std::uint32_t kPrettyLineBytes = 16;

// Text for VME data.  `data` holds the VME bytes from `data_vme_offset`
// (relative to the start address, at the start of a cell or line); the text
// begins at the column (file_offset modulo characters per cell) of that cell
// and fills `out` as far as the data reaches.  Returns the characters written.
std::size_t format_text(const grammar::MasterPart& master, std::uint64_t file_offset, std::uint64_t data_vme_offset,
                        std::span<const std::uint8_t> data, std::span<std::byte> out);

// The same for one piece of a transfer: writes at the piece's place in the
// transfer's buffer (file offset of the piece minus the transfer's), adds the
// characters to result.bytes_done and sets the status to 0.
void format_for_read(backends::TransferRecord& transfer, const grammar::MasterPart& master,
                     std::uint32_t piece_file_offset, std::uint64_t piece_vme_offset,
                     std::span<const std::uint8_t> vme_data, backends::TransferResult& result);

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

// The same for one piece of a transfer: reads from the piece's place in the
// transfer's buffer and keeps the partial value in transfer.text_state.
// Returns whether the last character consumed completed a value.
bool parse_for_write(backends::TransferRecord& transfer, const grammar::MasterPart& master,
                     std::uint32_t piece_file_offset, std::span<std::uint8_t> out, std::size_t& produced,
                     std::size_t& consumed);

// A text write that stopped early (a bus error): of the `consumed`
// characters, only those of the cells whose bytes reached VME (`reached`
// bytes from the transfer's start) count; the first cell may have begun in
// an earlier write.  The partial value is dropped, since the value begun
// after them will never be written.  Returns the characters to report.
std::uint64_t text_written_before_stop(backends::TransferRecord& transfer, const grammar::MasterPart& master,
                                       std::uint64_t reached, std::uint64_t consumed);

}  // namespace tarnwick::transfer

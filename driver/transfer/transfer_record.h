#pragma once
// The transfer record: one pass of a queued master read or write in the
// start routine.  Its file part (offset, length, the caller's buffer) comes
// from the request; map_range fills its VME part (the bytes
// [vme_start, vme_end] relative to the master part's start address) and
// move_pass (bridge_pass.h) hands the VME part to the bridge.

#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/grammar/format_layout.h"
#include "driver/grammar/request.h"

namespace tarnwick::transfer {

struct TransferRecord {
    std::uint32_t file_offset = 0;  // where this pass begins in the file
    std::uint32_t length = 0;       // bytes (characters for text formats) still to move
    std::uint32_t end_offset = 0;   // file_offset + length - 1 (file_offset when length is 0)
    bool write = false;
    std::span<std::byte> buffer;  // the caller's data from this pass's start
    std::uint64_t vme_start = 0;  // first VME byte of this pass, relative to the start address
    std::uint64_t vme_end = 0;    // last VME byte of this pass
    std::uint64_t vme_count = 0;  // vme_end - vme_start + 1
    // The open file's text-write state (a cell whose digits are not complete
    // yet); the core points it into the file's master part.
    grammar::FormatLayout* text_state = nullptr;
};

// Bytes per transfer width code: best available 8, D8 1, D16 2, D32 4, D64 8.
std::uint32_t width_bytes(grammar::TransferWidth width);

}  // namespace tarnwick::transfer

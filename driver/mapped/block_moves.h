#pragma once
// Running a block-move list through a mapped file's window.
//
// Every move goes through the window's kernel view with the register-buffer
// accessors, so each unit is a real bus cycle.  The unit width starts from
// the bridge's widest data cycle, is capped by the file's transfer width
// (t option) and by the element's size.  When the width is narrower than
// the element size, the count is scaled so that every byte the element
// describes is moved (count << size bytes in all cases).
//
//   BlockMoveResult r = run_block_moves(list.moves, view, widest, width, buffer);
//   // r.processed elements done before r.status stopped the list

#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/grammar/request.h"
#include "driver/mapped/block_move_list.h"
#include "driver/mapped/caller_buffer.h"
#include "platform/status.h"

namespace tarnwick::hal {
class IoSpace;
}

namespace tarnwick::mapped {

// Width codes of a move: 0 bytes, 1 16-bit, 2 32-bit, 3 64-bit units.
// The code of the bridge's widest data cycle in bytes (1, 2, 8; else 32-bit).
unsigned width_code_of_cycle_bytes(std::uint32_t bytes);
// The cap of a t option (best: none, 3).
unsigned width_cap_of(grammar::TransferWidth width);

struct BlockMoveResult {
    platform::NTSTATUS status = platform::STATUS_SUCCESS;
    std::size_t processed = 0;  // elements handled before the stop (skipped ones count)
};

// `view` is the window's kernel view (null: the file has no window now);
// its length bounds every element.
BlockMoveResult run_block_moves(std::span<const BlockMove> moves, const hal::IoSpace* view, unsigned widest_code,
                                grammar::TransferWidth width, CallerBuffer& buffer);

}  // namespace tarnwick::mapped

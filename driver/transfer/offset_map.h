#pragma once
// From file offsets to VME offsets: the text formats stand a number of file
// characters for a number of VME bytes, and the seek modes decide what an
// offset beyond the range means.

#include <cstdint>

#include "driver/grammar/request.h"
#include "driver/transfer/transfer_record.h"
#include "platform/status.h"

namespace tarnwick::transfer {

// The VME offset (relative to the start address) of a file offset; with
// `end` the last VME byte of the cell or line the offset falls in.
std::uint64_t file_to_vme(std::uint64_t file_offset, const grammar::MasterPart& master, bool end);

struct MapResult {
    bool accepted = false;                                 // false: refused, STATUS_ACCESS_DENIED
    platform::NTSTATUS status = platform::STATUS_SUCCESS;  // the pass's status when nothing is to move
};

// Fills the VME part of a transfer record from its file part.  An accepted
// record whose length became 0 has nothing to move and completes with the
// returned status.  `bytes_done` counts what earlier passes of the same
// request moved.  No accepted range leaves [0, master length).
MapResult map_range(const grammar::MasterPart& master, TransferRecord& transfer, std::uint32_t bytes_done);

}  // namespace tarnwick::transfer

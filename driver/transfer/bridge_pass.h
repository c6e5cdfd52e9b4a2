#pragma once
// One pass of a master file through the current bridge: the back-end's
// Vendor_Transfer moves the bus's bytes; text formats are parsed into those
// bytes before a write and formatted from them after a read, so that no
// back-end deals with text.

#include <cstdint>

#include "driver/backends/vendor_ops.h"
#include "driver/grammar/request.h"
#include "driver/transfer/transfer_record.h"

namespace tarnwick::transfer {

// Moves the VME part of `pass` (mapped by map_range) for the caller's
// buffer.  `packet_done` counts what earlier passes of the same request
// moved.  The result counts the caller's bytes (characters for text
// formats); a text write keeps an incomplete cell in pass.text_state.
backends::TransferResult move_pass(backends::VendorContext& vendor, TransferRecord& pass,
                                   const grammar::MasterPart& master, std::uint32_t packet_done);

}  // namespace tarnwick::transfer

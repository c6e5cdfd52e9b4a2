#pragma once
// What every bridge back-end checks in a mapped request before it looks for
// a window: the cycle settings a mapping needs, and the VME range its
// current bank covers.

#include <cstdint>
#include <optional>

#include "driver/backends/vendor_ops.h"
#include "driver/grammar/request.h"

namespace tarnwick::backends {

// Read and write cycles enabled and of the same kind, no auto zero or
// wrapping seek mode.  False after reporting why not.
bool mapping_cycles_fit(VendorContext& ctx, const grammar::MasterPart& m);

// The VME range a mapped request's window covers: its current bank of the
// range, bank size bytes (the whole range without banking); none when the
// bank lies outside the range.
struct MappedRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};
std::optional<MappedRange> mapped_range(const grammar::MasterPart& m);

}  // namespace tarnwick::backends

#pragma once
// The operations tables the CPU model rows name: those of the back-ends
// built into this driver, and for each back-end it does not have a table
// whose Vendor_Init refuses with a message naming it (its other slots
// answer like the generic back-end).

#include "driver/backends/bit3/ops.h"
#include "driver/backends/generic/generic_backend.h"
#include "driver/backends/tsi148/ops.h"
#include "driver/backends/universe/ops.h"
#include "driver/backends/vendor_ops.h"
#include "driver/backends/xvme674/ops.h"

namespace tarnwick::backends {

inline constexpr const VendorOps& kUniverseOps = universe::kOps;
inline constexpr const VendorOps& kTsi148Ops = tsi148::kOps;
inline constexpr const VendorOps& kBit3Ops = bit3::kOps;
inline constexpr const VendorOps& kXvme674Ops = xvme674::kOps;

}  // namespace tarnwick::backends

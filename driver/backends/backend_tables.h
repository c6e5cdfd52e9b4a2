#pragma once
// The operation tables of the back-ends, as the CPU model rows name them.
// Back-ends not built yet have a table whose Vendor_Init refuses with a
// message naming the missing back-end; its other slots answer like the
// generic back-end (nothing touched, fixed refusals).

#include "driver/backends/vendor_ops.h"

namespace tarnwick::backends {

extern const VendorOps kGenericOps;
extern const VendorOps kUniverseOps;
extern const VendorOps kTsi148Ops;
extern const VendorOps kBit3Ops;
extern const VendorOps kXvme674Ops;

}  // namespace tarnwick::backends

#pragma once
// The operations table every CPU model row of the bridge back-end names.

#include "driver/backends/vendor_ops.h"

namespace tarnwick::backends::universe {

extern const VendorOps kOps;

}  // namespace tarnwick::backends::universe

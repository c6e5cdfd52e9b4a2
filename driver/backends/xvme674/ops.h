#pragma once
// The operations table of CPU model row XVME674.

#include "driver/backends/vendor_ops.h"

namespace tarnwick::backends::xvme674 {

extern const VendorOps kOps;

}  // namespace tarnwick::backends::xvme674

#pragma once
// The operations table the BIT3 row names.

#include "driver/backends/vendor_ops.h"

namespace tarnwick::backends::bit3 {

extern const VendorOps kOps;

}  // namespace tarnwick::backends::bit3

#pragma once
// The operations table of the CPU model row with the TSI148 bridge.

#include "driver/backends/vendor_ops.h"

namespace tarnwick::backends::tsi148 {

extern const VendorOps kOps;

}  // namespace tarnwick::backends::tsi148

#pragma once
// Hooking the bridge back-end into the CPU model table.  The table's rows
// for this back-end take whatever operations table was registered; a program
// that links the back-end calls install() once, before loading the driver
// (the table library cannot link the back-end itself without a cycle).

#include "driver/backends/vendor_ops.h"

namespace tarnwick::backends {
// Defined with the CPU model table: gives its bridge rows these operations
// (null puts back the table that refuses the load).
void register_universe_ops(const VendorOps* ops);
}  // namespace tarnwick::backends

namespace tarnwick::backends::universe {
const VendorOps& operations();
void install();
}  // namespace tarnwick::backends::universe

#pragma once
// A second test-only CPU model row whose Vendor_Transfer runs real cycles on
// the simulated VME backplane through one bus master: single cycles of the
// transfer width where the address allows, bytes elsewhere; a cycle nobody
// answers is a bus error.

#include <string_view>

#include "driver/backends/vendor_ops.h"
#include "sim/vme/master.h"

namespace tarnwick::transfer::testing {

inline constexpr std::string_view kBackplaneModel = "TESTBUS";

// The master the row drives (set by the test before it opens files).
void set_backplane_master(sim::vme::Master* master);

// The row's Vendor_Transfer.
backends::TransferResult backplane_transfer(backends::VendorContext& ctx, const backends::VmeTransfer& transfer,
                                            const grammar::MasterPart& master, std::uint32_t done);

}  // namespace tarnwick::transfer::testing

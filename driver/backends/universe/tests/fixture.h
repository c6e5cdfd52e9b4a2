#pragma once
// A board of one CPU model row, brought up by the back-end: the simulated
// chassis of the row, a kernel on the virtual clock with an in-memory
// registry, the HAL with the machine's resource map, the claims and the
// error reporter whose messages the tests read.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_models.h"
#include "driver/backends/tests/backend_testing.h"
#include "driver/backends/universe/backend.h"
#include "driver/backends/universe/ops.h"
#include "driver/config/parameters.h"
#include "driver/logging/error_reporter.h"
#include "driver/logging/report_format.h"
#include "driver/transfer/transfer_record.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"
#include "sim/universe/chassis.h"

namespace tarnwick::backends::universe::testing {

using backends::testing::master_range;
using backends::testing::test_memories;
using backends::testing::virtual_kernel;

// One pass of the row's Vendor_Transfer over the whole of `data`, as the
// start routine hands it a file transfer from offset 0.
inline TransferResult transfer_range(VendorContext& ctx, const grammar::MasterPart& m, std::span<std::byte> data,
                                     bool write) {
    return ctx.ops().Vendor_Transfer(ctx, VmeTransfer{write, 0, data}, m, 0);
}

// A row's chassis with the test memory boards on its backplane.
inline sim::universe::Chassis test_chassis(std::string_view row, platform::Clock& clock,
                                           sim::universe::ChassisOptions options = {}) {
    options.extra += test_memories();
    return sim::universe::build_chassis_for_row(row, clock, options);
}

class Board : public backends::testing::BoardHarness<sim::universe::Chassis> {
public:
    explicit Board(std::string_view row, sim::universe::ChassisOptions options = {})
        : BoardHarness(row, [&](platform::Clock& clock) { return test_chassis(row, clock, std::move(options)); }) {}
    UniverseState& state() { return *state_of(ctx); }
    sim::universe::UniverseChip& chip() { return chassis.chip(); }
    sim::vme::Backplane& bus() { return chassis.bus(); }
    sim::vme::MemoryBoard& memory(std::string_view name) { return *chassis.memory(name); }
};

}  // namespace tarnwick::backends::universe::testing

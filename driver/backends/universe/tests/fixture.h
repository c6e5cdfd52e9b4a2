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

#include "driver/backends/tests/bridge_board.h"
#include "driver/backends/universe/backend.h"
#include "driver/backends/universe/ops.h"
#include "driver/transfer/transfer_record.h"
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

class Board : public backends::testing::BridgeBoard<sim::universe::Chassis> {
public:
    explicit Board(std::string_view row, sim::universe::ChassisOptions options = {})
        : BridgeBoard(row, [row, options](platform::Clock& clock) { return test_chassis(row, clock, options); }) {}
    static constexpr std::u16string_view kServiceKey = backends::testing::kServiceKey;
    UniverseState& state() { return *state_of(ctx); }
    // Writes 16 bytes to A32 A000h through the file-transfer path, reads
    // them back, and checks them in the memory board too.
    bool round_trip(std::uint8_t seed) {
        const grammar::MasterPart m = master_range(grammar::VmeSpace::a32, 0xA000, 16);
        std::vector<std::byte> data(16), back(16);
        for (std::size_t i = 0; i < 16; ++i) data[i] = std::byte(seed + i);
        bool ok = true;
        for (bool write : {true, false}) {
            const TransferResult r = transfer_range(ctx, m, write ? std::span(data) : std::span(back), write);
            ok = ok && r.status == 0 && r.bytes_done == 16;
        }
        const auto bytes = memory("a32-memory").bytes();
        return ok && back == data && std::memcmp(bytes.data() + 0x2000, data.data(), 16) == 0;
    }
    sim::universe::UniverseChip& chip() { return chassis.chip(); }
};

}  // namespace tarnwick::backends::universe::testing

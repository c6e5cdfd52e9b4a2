#pragma once
// An XVME-674 brought up by the back-end: the row's simulated chassis with
// memory boards on its backplane in the board harness of the back-ends'
// tests (kernel, HAL, claims, reporter).  The far side is the memory
// boards, the backplane's cycle log and the board's ports as the model
// holds them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_models.h"
#include "driver/backends/tests/backend_testing.h"
#include "driver/backends/xvme674/backend.h"
#include "driver/config/parameters.h"
#include "driver/logging/error_reporter.h"
#include "driver/logging/report_format.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"
#include "sim/xvme674/chassis.h"

namespace tarnwick::backends::xvme674::testing {

namespace model = sim::xvme674::port;

// A16 0..FFFh, A24 0..FFFFFh, A32 8000h + 5 MB (reached through the paged
// window, across 64 KB pages) and A32 40000000h + 1 MB (the direct window).
inline std::string test_memories() {
    return "[device a16-memory]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x1000\n\n"
           "[device a24-memory]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 1M\n\n"
           "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 0x500000\n\n"
           "[device direct-memory]\nkind = vme-memory\nspace = A32\nbase = 0x40000000\nsize = 1M\n\n";
}

using backends::testing::master_range;
using backends::testing::virtual_kernel;

class Board : public backends::testing::BoardHarness<sim::xvme674::Chassis> {
public:
    explicit Board(sim::xvme674::ChassisOptions options = {})
        : BoardHarness("XVME674", [&](platform::Clock& clock) {
              options.extra += test_memories();
              return sim::xvme674::build_row_chassis(clock, options);
          }) {}
    ~Board() { masters.clear(); }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Xvme674State& state() { return *state_of(ctx); }
    // What the back-end claims under the owner name (nothing after a release).
    std::vector<hal::PartialDescriptor> claimed() {
        std::vector<hal::PartialDescriptor> out;
        platform::RegValue value;
        const std::string key = std::string(hal::kResourceMapKey) + "\\" + claims.claim_key();
        if (kernel.registry().query_value(key, "\\Driver\\Tarnwick.Raw", value) != platform::STATUS_SUCCESS) return out;
        hal::ResourceList list;
        std::string error;
        if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value.data)) hal::decode(*bytes, list, error);
        for (const auto& l : list.lists) {
            if (!l.partials.empty()) {
                EXPECT_EQ(l.interface_type, hal::InterfaceType::isa);
            }
            out.insert(out.end(), l.partials.begin(), l.partials.end());
        }
        return out;
    }
    // The board's port 30h + offset as the hardware holds it.
    std::uint8_t port(unsigned offset) { return chassis.board->read_port(offset); }
    platform::VirtualClock& clock() { return *kernel.virtual_clock(); }
    sim::vme::Backplane& bus() { return chassis.bus(); }
    sim::vme::MemoryBoard& memory(std::string_view name) { return *chassis.memory(name); }

    // Opens a request of a kind over a master part; null when the back-end
    // refuses it.
    grammar::Request* open(const grammar::MasterPart& m, bool mapped = false) {
        auto r = std::make_unique<grammar::Request>();
        r->kind = mapped ? grammar::RequestKind::mapped : grammar::RequestKind::master;
        r->part = m;
        if (!Vendor_Open_Master(ctx, *r)) return nullptr;
        masters.push_back(std::move(r));
        return masters.back().get();
    }
    void close(grammar::Request* r) {
        Vendor_Close_Master(ctx, *r);
        std::erase_if(masters, [r](const auto& p) { return p.get() == r; });
    }
    // One pass of Vendor_Transfer over the whole of `data` from the start.
    TransferResult transfer(grammar::Request& r, std::span<std::byte> data, bool write) {
        return Vendor_Transfer(ctx, VmeTransfer{write, 0, data}, *r.master(), 0);
    }

    std::vector<std::unique_ptr<grammar::Request>> masters;
};

}  // namespace tarnwick::backends::xvme674::testing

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
using backends::testing::virtual_kernel;

// One pass of the row's Vendor_Transfer over the whole of `data`, as the
// start routine hands it a file transfer from offset 0.
inline TransferResult transfer_range(VendorContext& ctx, const grammar::MasterPart& m, std::span<std::byte> data,
                                     bool write) {
    return ctx.ops().Vendor_Transfer(ctx, VmeTransfer{write, 0, data}, m, 0);
}

// Memory boards on the backplane of every test chassis.
inline std::string test_memories() {
    return "[device a16-memory]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x1000\n\n"
           "[device a24-memory]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 1M\n\n"
           "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 0x500000\n\n"
           "[device user-memory]\nkind = vme-memory\nspace = user\nbase = 0x100000\nsize = 64K\n\n";
}

// A row's chassis with the test memory boards on its backplane.
inline sim::universe::Chassis test_chassis(std::string_view row, platform::Clock& clock,
                                           sim::universe::ChassisOptions options = {}) {
    options.extra += test_memories();
    return sim::universe::build_chassis_for_row(row, clock, options);
}

class Board {
public:
    explicit Board(std::string_view row, sim::universe::ChassisOptions options = {})
        : kernel(virtual_kernel()),
          chassis(test_chassis(row, kernel.clock(), std::move(options))),
          map(kernel.registry()),
          claims(kernel.registry()) {
        EXPECT_EQ(map.publish_machine(*chassis.machine), platform::STATUS_SUCCESS);
        hal = std::make_unique<hal::Hal>(*chassis.machine, kernel.interrupts(), &map);
        reporter.add_listener([this](const driver::Report& r) {
            std::string text = driver::to_utf8(r.text);
            const auto colon = text.find("): ");
            if (colon != std::string::npos) text.erase(0, colon + 3);
            said.push_back(std::move(text));
        });
        ctx.reporter = &reporter;
        ctx.row = find_cpu_model(row);
        ctx.find_row = [](std::u16string_view model) { return find_cpu_model(model); };
        ctx.kernel = &kernel;
        ctx.hal = hal.get();
        ctx.claims = &claims;
        ctx.parameters = &parameters;
        args.registry_path = kServiceKey;
    }
    static constexpr std::u16string_view kServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Tarnwick";
    ~Board() {
        if (ctx.state) Vendor_Shutdown(ctx);
    }
    platform::NTSTATUS init() { return ctx.row->ops->Vendor_Init(ctx, args); }
    UniverseState& state() { return *state_of(ctx); }
    bool said_text(std::string_view text) const {
        for (const auto& s : said)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t said_count(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& s : said) n += s.find(text) != std::string::npos;
        return n;
    }
    // The claim the back-end reported.
    hal::ResourceList claimed() {
        hal::ResourceList list;
        const std::string key = std::string(hal::kResourceMapKey) + "\\" + claims.claim_key();
        platform::RegValue value;
        if (kernel.registry().query_value(key, "\\Driver\\Tarnwick.Raw", value) == platform::STATUS_SUCCESS) {
            std::string error;
            if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&value.data)) hal::decode(*b, list, error);
        }
        return list;
    }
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
    sim::vme::Backplane& bus() { return chassis.bus(); }
    sim::vme::MemoryBoard& memory(std::string_view name) { return *chassis.memory(name); }

    platform::Kernel kernel;
    sim::universe::Chassis chassis;
    hal::ResourceMap map;
    ResourceClaims claims;
    std::unique_ptr<hal::Hal> hal;
    driver::ErrorReporter reporter;
    driver::Parameters parameters;
    VendorContext ctx;
    VendorInitArgs args;
    std::vector<std::string> said;
};

}  // namespace tarnwick::backends::universe::testing

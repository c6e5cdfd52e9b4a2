#pragma once
// A board of one bridge CPU model row, brought up by its back-end on a
// simulated chassis: a kernel on the virtual clock with a manual DPC queue
// and an in-memory registry, the HAL with the machine's resource map, the
// claims and the error reporter whose messages the tests read.  Each
// bridge's tests give it their chassis.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_model_row.h"
#include "driver/backends/cpu_models.h"
#include "driver/backends/tests/backend_testing.h"
#include "driver/config/parameters.h"
#include "driver/logging/error_reporter.h"
#include "driver/logging/report_format.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"
#include "sim/vme/memory_board.h"

namespace tarnwick::backends::testing {

// Memory boards on the backplane of every test chassis.
inline std::string test_memories() {
    return "[device a16-memory]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x1000\n\n"
           "[device a24-memory]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 1M\n\n"
           "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 0x500000\n\n"
           "[device user-memory]\nkind = vme-memory\nspace = user\nbase = 0x100000\nsize = 64K\n\n";
}

inline constexpr std::u16string_view kServiceKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Tarnwick";

// `Chassis` is a bridge's built chassis (sim::chassis::ChassisParts and a
// handle on its board).
template <class Chassis>
class BridgeBoard {
public:
    using Build = std::function<Chassis(platform::Clock&)>;

    BridgeBoard(std::string_view row, const Build& build)
        : kernel(virtual_kernel()), chassis(build(kernel.clock())), map(kernel.registry()), claims(kernel.registry()) {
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
    ~BridgeBoard() {
        if (ctx.state && ctx.row) ctx.ops().Vendor_Shutdown(ctx);
    }
    BridgeBoard(const BridgeBoard&) = delete;
    BridgeBoard& operator=(const BridgeBoard&) = delete;

    platform::NTSTATUS init() { return ctx.row->ops->Vendor_Init(ctx, args); }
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
    sim::vme::Backplane& bus() { return chassis.bus(); }
    sim::vme::MemoryBoard& memory(std::string_view name) { return *chassis.memory(name); }
    platform::VirtualClock& clock() { return dynamic_cast<platform::VirtualClock&>(kernel.clock()); }

    platform::Kernel kernel;
    Chassis chassis;
    hal::ResourceMap map;
    ResourceClaims claims;
    std::unique_ptr<hal::Hal> hal;
    driver::ErrorReporter reporter;
    driver::Parameters parameters;
    VendorContext ctx;
    VendorInitArgs args;
    std::vector<std::string> said;
};

}  // namespace tarnwick::backends::testing

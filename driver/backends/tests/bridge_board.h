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
#include "driver/grammar/parse.h"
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

// Every event source the back-end's interrupt routine reports, in order,
// until it reports none (at most 40).
inline std::vector<std::uint16_t> drain_sources(VendorContext& ctx) {
    std::vector<std::uint16_t> out;
    for (int i = 0; i < 40; ++i) {
        const std::uint16_t s = ctx.ops().Vendor_Isr(ctx);
        if (s == 0) break;
        out.push_back(s);
    }
    return out;
}

// The parser's view of a back-end: its own checks and control codes; its
// messages go to `said`.
class ContextHooks final : public grammar::ParseHooks {
public:
    ContextHooks(VendorContext& ctx, std::vector<std::string>& said) : ctx_(ctx), said_(said) {}
    void report(std::string_view, int, std::uint32_t, std::string_view text) override { said_.emplace_back(text); }
    bool check_master_access(const grammar::Request&, const grammar::MasterPart&) override { return true; }
    bool vendor_check_master(const grammar::MasterPart& m) override { return ctx_.ops().Vendor_Check_Master(ctx_, m); }
    platform::NTSTATUS vendor_control(std::uint32_t code, std::uint32_t arg, std::uint32_t* value) override {
        return ctx_.ops().Vendor_Control(ctx_, code, arg, value);
    }
    std::int32_t clock_increment() override { return 156250; }

private:
    VendorContext& ctx_;
    std::vector<std::string>& said_;
};

// Resource names opened as the core opens them: parsed with the back-end's
// hooks, then Vendor_Open_Master; every open is closed at the end.
class NameOpener {
public:
    NameOpener(VendorContext& ctx, std::vector<std::string>& said) : ctx_(ctx), hooks_(ctx, said) {}
    ~NameOpener() { close_all(); }
    NameOpener(const NameOpener&) = delete;
    NameOpener& operator=(const NameOpener&) = delete;

    // Null when the parser or the back-end refuses.
    grammar::Request* open(std::string_view name) {
        auto r = std::make_unique<grammar::Request>();
        r->set_name(name);
        if (grammar::open_name(*r, hooks_) != grammar::OpenNameResult::accepted) return nullptr;
        if (!ctx_.ops().Vendor_Open_Master(ctx_, *r)) return nullptr;
        open_.push_back(std::move(r));
        return open_.back().get();
    }
    void close(grammar::Request* r) {
        std::erase_if(open_, [&](const auto& o) {
            if (o.get() != r) return false;
            ctx_.ops().Vendor_Close_Master(ctx_, *o);
            return true;
        });
    }
    void close_all() {
        for (auto& r : open_) ctx_.ops().Vendor_Close_Master(ctx_, *r);
        open_.clear();
    }
    ContextHooks& hooks() { return hooks_; }

private:
    VendorContext& ctx_;
    ContextHooks hooks_;
    std::vector<std::unique_ptr<grammar::Request>> open_;
};

}  // namespace tarnwick::backends::testing

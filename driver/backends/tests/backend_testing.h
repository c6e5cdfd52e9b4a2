#pragma once
// What the bridge back-ends' tests share: a kernel on the virtual clock
// with a manual DPC queue, a master part as the parser leaves a binary
// range, the memory boards every test chassis carries, a board of a CPU
// model row on its chassis ready for the back-end's bring-up, the sources
// its interrupt routine reports, and names opened as the core opens them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_models.h"
#include "driver/config/parameters.h"
#include "driver/grammar/parse.h"
#include "driver/grammar/request.h"
#include "driver/logging/error_reporter.h"
#include "driver/logging/report_format.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"

namespace tarnwick::backends::testing {

inline platform::KernelOptions virtual_kernel() {
    platform::KernelOptions o;
    o.clock = std::make_shared<platform::VirtualClock>();
    o.dpc_mode = platform::DpcQueue::Mode::Manual;
    return o;
}

// A binary, unswapped master range as the parser leaves it.
inline grammar::MasterPart master_range(grammar::VmeSpace space, std::uint64_t start, std::uint64_t length,
                                        grammar::TransferWidth width = grammar::TransferWidth::d32) {
    grammar::MasterPart m;
    m.space = space;
    m.start = start;
    m.length = length;
    m.end = start + length - 1;
    m.width = width;
    m.byte_swap = false;
    return m;
}

// Memory boards on the backplane of every test chassis: A16 0-FFFh, A24
// 0-FFFFFh, A32 8000h-507FFFh, user AM 100000h-10FFFFh.
inline std::string test_memories() {
    return "[device a16-memory]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x1000\n\n"
           "[device a24-memory]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 1M\n\n"
           "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 0x500000\n\n"
           "[device user-memory]\nkind = vme-memory\nspace = user\nbase = 0x100000\nsize = 64K\n\n";
}

// A board of a CPU model row on the chassis `build` makes from the
// kernel's clock: the kernel with an in-memory registry, the HAL with the
// machine's resource map, the claims, the back-end's context, and the error
// reporter whose messages (without their header) the tests read.
template <class Chassis>
class BoardHarness {
public:
    static constexpr std::u16string_view kServiceKey =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Tarnwick";

    template <class Build>
    BoardHarness(std::string_view row, Build build)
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
    ~BoardHarness() {
        if (ctx.state) ctx.ops().Vendor_Shutdown(ctx);
    }
    BoardHarness(const BoardHarness&) = delete;
    BoardHarness& operator=(const BoardHarness&) = delete;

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
    // Writes 16 bytes to A32 A000h through the file-transfer path, reads
    // them back, and checks them in the memory board too.
    bool round_trip(std::uint8_t seed) {
        const grammar::MasterPart m = master_range(grammar::VmeSpace::a32, 0xA000, 16);
        std::vector<std::byte> data(16), back(16);
        for (std::size_t i = 0; i < 16; ++i) data[i] = std::byte(seed + i);
        bool ok = true;
        for (bool write : {true, false}) {
            const TransferResult r =
                ctx.ops().Vendor_Transfer(ctx, VmeTransfer{write, 0, write ? std::span(data) : std::span(back)}, m, 0);
            ok = ok && r.status == 0 && r.bytes_done == 16;
        }
        const auto bytes = chassis.memory("a32-memory")->bytes();
        return ok && back == data && std::memcmp(bytes.data() + 0x2000, data.data(), 16) == 0;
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

#pragma once
// The BIT3 row's chassis brought up by the back-end: a kernel on the
// virtual clock with an in-memory registry, the HAL with the machine's
// resource map, the claims and the error reporter whose messages the tests
// read; the far side is the adapter model, its backplane and memory boards.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/backends/bit3/backend.h"
#include "driver/backends/common/resource_claims.h"
#include "driver/backends/cpu_models.h"
#include "driver/config/parameters.h"
#include "driver/logging/error_reporter.h"
#include "driver/logging/report_format.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "sim/bit3/chassis.h"
#include "sim/bit3/registers.h"

namespace tarnwick::backends::bit3::testing {

inline platform::KernelOptions virtual_kernel() {
    platform::KernelOptions o;
    o.clock = std::make_shared<platform::VirtualClock>();
    o.dpc_mode = platform::DpcQueue::Mode::Manual;
    return o;
}

// Memory boards on the backplane of every test chassis.
inline std::string test_memories() {
    return "[device a16-memory]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x1000\n\n"
           "[device a24-memory]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 1M\n\n"
           "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 0x500000\n\n"
           "[device user-memory]\nkind = vme-memory\nspace = user\nbase = 0x100000\nsize = 64K\n\n";
}

inline sim::bit3::Chassis test_chassis(platform::Clock& clock, const std::string& adapter_settings = "") {
    sim::bit3::ChassisOptions o;
    o.adapter_settings = adapter_settings;
    o.extra = test_memories();
    return sim::bit3::build_chassis(clock, o);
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

class Adapter {
public:
    static constexpr std::u16string_view kServiceKey =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Tarnwick";

    explicit Adapter(const std::string& adapter_settings = "")
        : kernel(virtual_kernel()),
          chassis(test_chassis(kernel.clock(), adapter_settings)),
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
        ctx.row = find_cpu_model(std::string_view("BIT3"));
        ctx.kernel = &kernel;
        ctx.hal = hal.get();
        ctx.claims = &claims;
        ctx.parameters = &parameters;
        ctx.mapped_bus_error = [this](std::uint64_t address) { mapped_reports.push_back(address); };
        args.registry_path = kServiceKey;
    }
    ~Adapter() {
        if (ctx.state) Vendor_Shutdown(ctx);
    }

    // A board value under the Parameters key, read at bring-up.
    void set_value(std::string_view name, std::uint32_t value) {
        const std::string key = platform::utf16_to_utf8(kServiceKey) + "\\Parameters";
        kernel.registry().create_key(key);
        ASSERT_EQ(kernel.registry().set_value(key, name, platform::RegValue::dword(value)), platform::STATUS_SUCCESS);
    }
    platform::NTSTATUS init() { return ctx.row->ops->Vendor_Init(ctx, args); }
    // Bring-up and the remote card's reset (the status timer ends it 1.5 s on).
    void bring_up() {
        ASSERT_EQ(init(), platform::STATUS_SUCCESS);
        settle();
    }
    void settle() { kernel.advance_and_run(kStatusPeriod); }

    Bit3State& state() { return *state_of(ctx); }
    sim::bit3::Bit3Adapter& adapter() { return chassis.adapter(); }
    sim::vme::Backplane& bus() { return chassis.bus(); }
    sim::vme::MemoryBoard& memory(std::string_view name) { return *chassis.memory(name); }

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
    TransferResult transfer(const grammar::MasterPart& m, std::span<std::byte> data, bool write,
                            std::uint64_t vme_start = 0) {
        return ctx.ops().Vendor_Transfer(ctx, VmeTransfer{write, vme_start, data}, m, 0);
    }
    std::uint32_t control(std::uint32_t code, std::uint32_t arg = 0, std::uint32_t input = 0,
                          platform::NTSTATUS* status = nullptr) {
        std::uint32_t v = input;
        const platform::NTSTATUS s = ctx.ops().Vendor_Control(ctx, code, arg, &v);
        if (status) *status = s;
        return v;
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
    // Writes 16 bytes to A32 A000h through file I/O, reads them back, and
    // checks them in the memory board too.
    bool round_trip(std::uint8_t seed) {
        const grammar::MasterPart m = master_range(grammar::VmeSpace::a32, 0xA000, 16);
        std::vector<std::byte> data(16), back(16);
        for (std::size_t i = 0; i < 16; ++i) data[i] = std::byte(seed + i);
        bool ok = true;
        for (bool write : {true, false}) {
            const TransferResult r = transfer(m, write ? std::span(data) : std::span(back), write);
            ok = ok && r.status == 0 && r.bytes_done == 16;
        }
        const auto bytes = memory("a32-memory").bytes();
        return ok && back == data && std::memcmp(bytes.data() + 0x2000, data.data(), 16) == 0;
    }

    platform::Kernel kernel;
    sim::bit3::Chassis chassis;
    hal::ResourceMap map;
    ResourceClaims claims;
    std::unique_ptr<hal::Hal> hal;
    driver::ErrorReporter reporter;
    driver::Parameters parameters;
    VendorContext ctx;
    VendorInitArgs args;
    std::vector<std::string> said;
    std::vector<std::uint64_t> mapped_reports;
};

}  // namespace tarnwick::backends::bit3::testing

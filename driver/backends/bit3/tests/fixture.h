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
#include "driver/backends/tests/backend_testing.h"
#include "platform/text.h"
#include "sim/bit3/chassis.h"
#include "sim/bit3/registers.h"

namespace tarnwick::backends::bit3::testing {

using backends::testing::master_range;
using backends::testing::test_memories;
using backends::testing::virtual_kernel;

inline sim::bit3::Chassis test_chassis(platform::Clock& clock, const std::string& adapter_settings = "") {
    sim::bit3::ChassisOptions o;
    o.adapter_settings = adapter_settings;
    o.extra = test_memories();
    return sim::bit3::build_chassis(clock, o);
}

class Adapter : public backends::testing::BoardHarness<sim::bit3::Chassis> {
public:
    explicit Adapter(const std::string& adapter_settings = "")
        : BoardHarness("BIT3", [&](platform::Clock& clock) { return test_chassis(clock, adapter_settings); }) {
        ctx.mapped_bus_error = [this](std::uint64_t address) { mapped_reports.push_back(address); };
    }

    // A board value under the Parameters key, read at bring-up.
    void set_value(std::string_view name, std::uint32_t value) {
        const std::string key = platform::utf16_to_utf8(kServiceKey) + "\\Parameters";
        kernel.registry().create_key(key);
        ASSERT_EQ(kernel.registry().set_value(key, name, platform::RegValue::dword(value)), platform::STATUS_SUCCESS);
    }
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

    std::vector<std::uint64_t> mapped_reports;
};

}  // namespace tarnwick::backends::bit3::testing

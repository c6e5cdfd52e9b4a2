// Hooks for the grammar tests: records every report and answers the bridge
// and access questions as each test sets them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/grammar/hooks.h"
#include "driver/grammar/request.h"

namespace tarnwick::grammar::testing {

struct Report {
    std::string source;
    int line;
    std::uint32_t flags;
    std::string text;
};

struct FakeHooks : ParseHooks {
    std::vector<Report> reports;
    bool permit = true;                                           // answer of the access check
    bool mappable = true;                                         // answer of Vendor_Check_Master
    std::optional<std::uint32_t> register_address = 0xFEDF0000u;  // code 31; none: not supported
    std::optional<std::uint32_t> location_monitor = 1;            // code 32; none: not supported
    std::int32_t tick = 100144;                                   // a typical clock increment
    int access_checks = 0;
    int map_checks = 0;
    std::optional<MasterPart> checked_part;

    void report(std::string_view source, int line, std::uint32_t flags, std::string_view text) override {
        reports.push_back({std::string(source), line, flags, std::string(text)});
    }
    bool check_master_access(const Request&, const MasterPart& master) override {
        ++access_checks;
        checked_part = master;
        return permit;
    }
    bool vendor_check_master(const MasterPart&) override {
        ++map_checks;
        return mappable;
    }
    NTSTATUS vendor_control(std::uint32_t code, std::uint32_t, std::uint32_t* value) override {
        const std::optional<std::uint32_t>& answer = code == VC_REGISTER_LOCAL_ADDRESS ? register_address
                                                     : code == VC_HAS_LOCATION_MONITOR ? location_monitor
                                                                                       : std::optional<std::uint32_t>{};
        if (!answer) return STATUS_NOT_SUPPORTED;
        if (value != nullptr) *value = *answer;
        return STATUS_SUCCESS;
    }
    std::int32_t clock_increment() override { return tick; }
};

}  // namespace tarnwick::grammar::testing

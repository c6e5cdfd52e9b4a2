#pragma once
// A CPU model row for tests only: its Vendor_Transfer moves data between the
// caller and a plain buffer standing for VME space (addresses taken modulo
// its size, all spaces alike), can stop with a bus error at a chosen VME
// address, and can stop after a number of VME bytes with STATUS_PENDING so
// that the start routine resumes the request.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "driver/backends/cpu_models.h"
#include "platform/status.h"

namespace tarnwick::transfer::testing {

inline constexpr std::string_view kTestModel = "TESTROW";

struct TestVme {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x20000, 0);
    std::optional<std::uint64_t> bus_error_at;  // VME address of the failing byte
    std::optional<std::uint64_t> pass_limit;    // VME bytes per pass before STATUS_PENDING
    platform::NTSTATUS first_open_status = platform::STATUS_SUCCESS;
    bool refuse_masters = false;
    int first_opens = 0, last_closes = 0, open_masters = 0, close_masters = 0, transfers = 0;
    // Runs inside every Vendor_Transfer of the plain-buffer row.
    std::function<void()> during_transfer;

    std::uint8_t& at(std::uint64_t address) { return memory[address % memory.size()]; }
};

// The state the row works on (one per test process; reset by TestSystem).
TestVme& test_vme();
std::span<const backends::CpuModelRow> test_rows();

}  // namespace tarnwick::transfer::testing

#pragma once
// The CPU model table: one row per supported board, chosen once at load by
// the registry value CPU_Model (compared ignoring case).

#include <cstdint>
#include <span>
#include <string_view>

#include "driver/backends/vendor_ops.h"

namespace tarnwick::backends {

enum class BackendKind { Universe, Tsi148, Bit3, Xvme674, Generic };

std::string_view backend_name(BackendKind kind);

// Row variants of the Universe back-end's shared operations.
enum class InterruptVariant {
    Standard,
    Shared,       // the standard line, always reported shareable
    FixedLevel9,  // one latched, unshared line at interrupt level 9
};

struct CpuModelRow {
    std::u16string_view name;  // the CPU_Model value, wide like the registry's
    BackendKind backend;
    int board_code;  // the Universe board code; -1 for other back-ends
    std::string_view vendor;
    std::string_view model;
    std::int32_t revision;
    InterruptVariant interrupt_variant;
    bool panel_switch_source;  // event source 9 drives bit 5 of port 218h
    const VendorOps* ops;

    // The model information record this row's Vendor_Init installs.
    SystemInformation information() const;
};

// All rows, in table order (the terminating empty row is not part of the span).
std::span<const CpuModelRow> cpu_model_table();

// The row whose name equals cpu_model ignoring case, or null.
const CpuModelRow* find_cpu_model(std::u16string_view cpu_model);
const CpuModelRow* find_cpu_model(std::string_view cpu_model);
// The same in another set of rows (a test's own).
const CpuModelRow* find_cpu_model(std::span<const CpuModelRow> rows, std::string_view cpu_model);

}  // namespace tarnwick::backends

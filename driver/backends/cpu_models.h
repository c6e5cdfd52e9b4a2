#pragma once
// The CPU model table: one row per supported board, chosen once at load by
// the registry value CPU_Model (compared ignoring case).  The table names
// every back-end's operations, so only the core's load includes it; a
// back-end sees its own row (cpu_model_row.h).

#include <span>
#include <string_view>

#include "driver/backends/cpu_model_row.h"

namespace tarnwick::backends {

// All rows, in table order (the terminating empty row is not part of the span).
std::span<const CpuModelRow> cpu_model_table();

// The row whose name equals cpu_model ignoring case, or null.
const CpuModelRow* find_cpu_model(std::u16string_view cpu_model);
const CpuModelRow* find_cpu_model(std::string_view cpu_model);
// The same in another set of rows (a test's own).
const CpuModelRow* find_cpu_model(std::span<const CpuModelRow> rows, std::u16string_view cpu_model);
const CpuModelRow* find_cpu_model(std::span<const CpuModelRow> rows, std::string_view cpu_model);

}  // namespace tarnwick::backends

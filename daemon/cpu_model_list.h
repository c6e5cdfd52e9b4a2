#pragma once
// The CPU model table as tarnwickd shows it to people: the rows it can run
// (those whose back-end is built into this daemon) and a listing of every
// row for the tarnwick tool.

#include <string>
#include <string_view>
#include <vector>

#include "driver/backends/cpu_models.h"

namespace tarnwick::daemon {

// Whether the row's back-end is built in (a row naming a table that refuses
// the load has none).
bool backend_built_in(const backends::CpuModelRow& row);

// The names of the rows this daemon runs, in table order.
std::vector<std::string> runnable_cpu_models();

// One line per row: name, back-end, vendor, model and revision of its
// information record, and whether it runs here; `current` (the running
// row, may be null) is marked.
std::string cpu_model_listing(const backends::CpuModelRow* current);

}  // namespace tarnwick::daemon

#pragma once
// The CPU model table as tarnwickd shows it to people: the names an unknown
// model's refusal lists, and a listing of every row for the tarnwick tool.

#include <string>
#include <vector>

#include "driver/backends/cpu_models.h"

namespace tarnwick::daemon {

// The names of the rows, in table order.
std::vector<std::string> cpu_model_names();

// One line per row: name, back-end, vendor, model and revision of its
// information record; `current` (the running row, may be null) is marked.
std::string cpu_model_listing(const backends::CpuModelRow* current);

}  // namespace tarnwick::daemon

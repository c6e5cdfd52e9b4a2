#pragma once
// The bridge chip's register field table for the field engine: one numbered
// field per field of the chip's register map (universe_fields.h names them).

#include <span>

#include "driver/backends/common/field_table.h"
#include "driver/backends/universe/universe_fields.h"

namespace tarnwick::backends::universe {

// Entries 0..kFieldCount (entry 0 unused), generated from the register map.
std::span<const FieldDef> universe_field_defs();

// The table built once from those entries.
const FieldTable& universe_field_table();

}  // namespace tarnwick::backends::universe

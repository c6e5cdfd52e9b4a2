/*
 * Builds the chip's field table on first use and returns that one instance.
 */
#include "driver/backends/universe/field_table.h"

namespace tarnwick::backends::universe {

const FieldTable& universe_field_table() {
    static const FieldTable table(universe_field_defs());
    return table;
}

}  // namespace tarnwick::backends::universe

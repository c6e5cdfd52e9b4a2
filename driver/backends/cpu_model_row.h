#pragma once
// One row of the CPU model table: the board a CPU_Model value names, the
// back-end that serves it, the model record it installs and the row's
// variants of that back-end's operations.  A back-end reads the row it runs
// for through VendorContext::row; the table of all rows is cpu_models.h.

#include <cstdint>
#include <string_view>

#include "driver/backends/vendor_ops.h"

namespace tarnwick::backends {

enum class BackendKind { Universe, Tsi148, Bit3, Xvme674, Generic };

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

inline const VendorOps& VendorContext::ops() const { return *row->ops; }

}  // namespace tarnwick::backends

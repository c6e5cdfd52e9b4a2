#include "driver/backends/cpu_model_row.h"

namespace tarnwick::backends {

std::string_view backend_name(BackendKind kind) {
    switch (kind) {
        case BackendKind::Universe: return "Universe";
        case BackendKind::Tsi148: return "TSI148";
        case BackendKind::Bit3: return "Bit3";
        case BackendKind::Xvme674: return "XVME-674";
        case BackendKind::Generic: return "generic";
    }
    return "unknown";
}

SystemInformation CpuModelRow::information() const {
    SystemInformation info;
    info.vendor = std::string(vendor);
    info.model = std::string(model);
    info.revision = revision;
    return info;
}

}  // namespace tarnwick::backends

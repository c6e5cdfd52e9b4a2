#include "driver/backends/cpu_model_row.h"

namespace tarnwick::backends {

SystemInformation CpuModelRow::information() const {
    SystemInformation info;
    info.vendor = std::string(vendor);
    info.model = std::string(model);
    info.revision = revision;
    return info;
}

}  // namespace tarnwick::backends

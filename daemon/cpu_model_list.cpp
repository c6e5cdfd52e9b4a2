#include "daemon/cpu_model_list.h"

#include <cstdio>

#include "platform/text.h"

namespace tarnwick::daemon {

std::vector<std::string> cpu_model_names() {
    std::vector<std::string> names;
    for (const auto& row : backends::cpu_model_table()) names.push_back(platform::utf16_to_utf8(row.name));
    return names;
}

std::string cpu_model_listing(const backends::CpuModelRow* current) {
    std::string out = "  CPU_Model     back-end  vendor           model            revision\n";
    for (const auto& row : backends::cpu_model_table()) {
        const std::string_view backend = backends::backend_name(row.backend);
        char line[160];
        std::snprintf(line, sizeof line, "%c %-13s %-9.*s %-16.*s %-16.*s %d\n", &row == current ? '*' : ' ',
                      platform::utf16_to_utf8(row.name).c_str(), static_cast<int>(backend.size()), backend.data(),
                      static_cast<int>(row.vendor.size()), row.vendor.data(), static_cast<int>(row.model.size()),
                      row.model.data(), row.revision);
        out += line;
    }
    return out;
}

}  // namespace tarnwick::daemon

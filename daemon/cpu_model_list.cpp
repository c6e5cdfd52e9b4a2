#include "daemon/cpu_model_list.h"

#include <cstdio>

#include "driver/backends/backend_tables.h"
#include "platform/text.h"

namespace tarnwick::daemon {

bool backend_built_in(const backends::CpuModelRow& row) { return backends::backend_built_in(*row.ops); }

std::vector<std::string> runnable_cpu_models() {
    std::vector<std::string> names;
    for (const auto& row : backends::cpu_model_table())
        if (backend_built_in(row)) names.push_back(platform::utf16_to_utf8(row.name));
    return names;
}

std::string cpu_model_listing(const backends::CpuModelRow* current) {
    std::string out = "  CPU_Model     back-end  vendor           model            revision\n";
    for (const auto& row : backends::cpu_model_table()) {
        const std::string_view backend = backends::backend_name(row.backend);
        char line[160];
        std::snprintf(line, sizeof line, "%c %-13s %-9.*s %-16.*s %-16.*s %-5d %s", &row == current ? '*' : ' ',
                      platform::utf16_to_utf8(row.name).c_str(), static_cast<int>(backend.size()), backend.data(),
                      static_cast<int>(row.vendor.size()), row.vendor.data(), static_cast<int>(row.model.size()),
                      row.model.data(), row.revision, backend_built_in(row) ? "" : "(back-end not built in)");
        std::string text = line;
        text.erase(text.find_last_not_of(' ') + 1);
        out += text + "\n";
    }
    return out;
}

}  // namespace tarnwick::daemon

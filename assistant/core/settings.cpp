#include "assistant/core/settings.h"

namespace tarnwick::assistant {

namespace fs = std::filesystem;

fs::path Settings::state_directory() const { return state_dir ? *state_dir : fs::path(kInstalledStateDir); }

fs::path Settings::runtime_directory() const {
    if (runtime_dir) return *runtime_dir;
    return state_dir ? *state_dir : fs::path(kInstalledRuntimeDir);
}

fs::path Settings::registry_file() const {
    if (registry) return *registry;
    return state_dir ? *state_dir / "registry.reg" : fs::path(kInstalledRegistry);
}

fs::path Settings::device_node() const { return device ? *device : runtime_directory() / "TARNWICK"; }

fs::path Settings::local_log_file() const { return log_file ? *log_file : state_directory() / "TarnwickLog.txt"; }

std::vector<std::string> Settings::as_options() const {
    std::vector<std::string> out;
    auto add = [&](const char* name, const std::optional<fs::path>& value) {
        if (value) out.push_back(std::string(name) + "=" + fs::absolute(*value).string());
    };
    add("--state-dir", state_dir);
    add("--runtime-dir", runtime_dir);
    add("--registry", registry);
    add("--device", device);
    add("--log-file", log_file);
    add("--help-dir", help_dir);
    out.push_back("--vdrive=" + fs::absolute(vdrive).string());
    return out;
}

}  // namespace tarnwick::assistant

#include "daemon/default_registry.h"

#include "driver/config/parameters.h"
#include "driver/load/driver.h"

namespace tarnwick::daemon {

DefaultRegistryResult ensure_default_registry(platform::Registry& registry) {
    const std::string key = driver::parameters_key(driver::kServiceKey);
    if (registry.key_exists(key)) return {platform::STATUS_SUCCESS, false, {}};
    // key_exists is also false for a file that cannot be read; the registry
    // refuses to change such a file, so nothing in it is lost.
    platform::RegValue probe;
    const platform::NTSTATUS read = registry.query_value(key, "CPU_Model", probe);
    if (read != platform::STATUS_OBJECT_NAME_NOT_FOUND && !platform::NT_SUCCESS(read))
        return {read, false, registry.error_text()};
    driver::Parameters defaults;
    defaults.CPU_Model = kDefaultCpuModel;
    const platform::NTSTATUS status = driver::write_parameters(registry, driver::kServiceKey, defaults);
    if (!platform::NT_SUCCESS(status)) return {status, false, registry.error_text()};
    return {status, true, {}};
}

}  // namespace tarnwick::daemon

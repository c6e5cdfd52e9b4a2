#pragma once
// The registry values an installation writes, by processor model.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace tarnwick::assistant {

inline constexpr const char* kParametersKey =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Tarnwick\\Parameters";
inline constexpr const char* kEventLogKey =
    "HKEY_LOCAL_MACHINE\\system\\currentcontrolset\\services\\EventLog\\System\\Tarnwick";

// Models whose services are created at installation but started only by the
// next boot.
bool is_reboot_only_model(std::string_view model);

struct RegistryEntry {
    const char* key;
    std::string name;
    platform::RegValue value;
};

struct InstallFacts {
    std::string model;
    std::uint64_t memory_bytes = 0;  // the machine's memory
    std::string driver_path;         // installed tarnwickd (the event message file)
};

// SlaveRamBase: the memory size rounded up to a whole megabyte; 0 when that
// is no 32-bit address.
std::uint32_t slave_ram_base(std::uint64_t memory_bytes);

// The values in the order they are written (InstallDirectory is written
// apart, before the files are copied).
std::vector<RegistryEntry> install_values(const InstallFacts& facts);

// MemTotal of /proc/meminfo in bytes; nullopt when it cannot be read.
std::optional<std::uint64_t> machine_memory();

}  // namespace tarnwick::assistant

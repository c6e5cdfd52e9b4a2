#include "assistant/core/install_values.h"

#include <fstream>
#include <sstream>

namespace tarnwick::assistant {

using platform::RegValue;

bool is_reboot_only_model(std::string_view model) {
    for (const char* m : {"ESI660", "CDCCHP5", "CDCNAP5"})
        if (model.find(m) != std::string_view::npos) return true;
    return false;
}

std::uint32_t slave_ram_base(std::uint64_t memory_bytes) {
    constexpr std::uint64_t kMegabyte = 0x100000;
    const std::uint64_t rounded = (memory_bytes + kMegabyte - 1) / kMegabyte * kMegabyte;
    return rounded > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(rounded);
}

std::vector<RegistryEntry> install_values(const InstallFacts& f) {
    const bool gms = f.model.find("GMS") != std::string::npos;
    const bool dyn = f.model.find("DYN") != std::string::npos;
    return {
        {kParametersKey, "SlaveRamBase", RegValue::dword(slave_ram_base(f.memory_bytes))},
        {kParametersKey, "SlaveRamLength", RegValue::dword(0)},
        {kParametersKey, "BreakOnEntry", RegValue::dword(0)},
        {kParametersKey, "DebugLevel", RegValue::dword(0)},
        {kParametersKey, "DriveLetter", RegValue::sz("V:")},
        {kParametersKey, "CPU_Model", RegValue::sz(f.model)},
        {kParametersKey, "Base_Address", RegValue::dword(gms ? 0xFEAD0000 : 0xFEDF0000)},
        {kParametersKey, "Interrupt", RegValue::dword(0xFFFFFFFF)},
        {kEventLogKey, "EventMessageFile", RegValue::sz(f.driver_path)},
        {kEventLogKey, "TypesSupported", RegValue::dword(7)},
        {kParametersKey, "REPORTPCIPARITYERRS", RegValue::dword(gms || dyn ? 0 : 0xFFFFFFFF)},
    };
}

std::optional<std::uint64_t> machine_memory() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemTotal:", 0) != 0) continue;
        std::istringstream fields(line.substr(9));
        std::uint64_t kilobytes = 0;
        if (fields >> kilobytes) return kilobytes * 1024;
    }
    return std::nullopt;
}

}  // namespace tarnwick::assistant

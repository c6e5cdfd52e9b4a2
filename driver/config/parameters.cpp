#include "driver/config/parameters.h"

#include <array>

namespace tarnwick::driver {
namespace {

using platform::RegType;
using P = Parameters;

// Each row has exactly one non-null member pointer. The reader and the writer test dword alone and
// take the text member when it is null.
constexpr ParameterDescriptor dword(std::string_view name, std::uint32_t P::*member) {
    return {name, RegType::Dword, member, nullptr};
}
constexpr ParameterDescriptor text(std::string_view name, std::string P::*member) {
    return {name, RegType::Sz, nullptr, member};
}

constexpr std::array kTable = {
    dword("BreakOnEntry", &P::BreakOnEntry),
    dword("DebugLevel", &P::DebugLevel),
    dword("SlaveRamBase", &P::SlaveRamBase),
    dword("SlaveRamLength", &P::SlaveRamLength),
    text("CPU_Model", &P::CPU_Model),
    dword("Base_Address", &P::Base_Address),
    dword("Base_Interrupt", &P::Base_Interrupt),
    dword("SYSCON", &P::SYSCON),
    dword("SYSARB", &P::SYSARB),
    dword("BERRTIMEOUT", &P::BERRTIMEOUT),
    dword("BARBTIMEOUT", &P::BARBTIMEOUT),
    dword("PCI64", &P::PCI64),
    dword("REPORTPCIPARITYERRS", &P::REPORTPCIPARITYERRS),
    dword("VMEDOESLCLRESET", &P::VMEDOESLCLRESET),
    dword("PANELRESETDOESSYSRESET", &P::PANELRESETDOESSYSRESET),
    dword("RXBROADCASTID", &P::RXBROADCASTID),
    text("DriveLetter", &P::DriveLetter),
};

}  // namespace

std::span<const ParameterDescriptor> parameter_table() { return kTable; }

// Trailing backslashes are dropped first, so "Svc" and "Svc\\" both give "Svc\Parameters".
std::string parameters_key(std::string_view service_key) {
    std::string key(service_key);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    return key + "\\Parameters";
}

Parameters read_parameters(const platform::Registry& registry, std::string_view service_key) {
    Parameters p;
    const std::string key = parameters_key(service_key);
    // values() reads the key once; an absent key or an unreadable file gives
    // nothing, which key_exists tells apart from an empty key.
    if (!registry.key_exists(key)) {
        p.BreakOnEntry = 1;
        p.DebugLevel = 0x7FFFFFFFu;
        return p;
    }
    p.key_read = true;
    for (const auto& [name, value] : registry.values(key)) {
        // Names match without regard to case, and a registry value that no row names is ignored.
        for (const ParameterDescriptor& d : kTable) {
            if (!platform::iequals(d.name, name)) continue;
            if (d.dword) {
                if (auto v = value.as_dword()) p.*d.dword = *v;
            } else if (auto s = value.as_string()) {
                p.*d.text = *s;
            }
        }
    }
    return p;
}

platform::NTSTATUS write_parameters(platform::Registry& registry, std::string_view service_key, const Parameters& p) {
    const std::string key = parameters_key(service_key);
    return registry.edit([&](platform::RegistryKey& root) {
        auto parts = platform::Registry::split_key_path(key);
        if (!parts) return false;
        platform::RegistryKey* k = &root;
        for (const std::string& part : *parts) k = &k->create(part);
        for (const ParameterDescriptor& d : kTable) {
            k->set_value(d.name, d.dword ? platform::RegValue::dword(p.*d.dword) : platform::RegValue::sz(p.*d.text));
        }
        return true;
    });
}

}  // namespace tarnwick::driver

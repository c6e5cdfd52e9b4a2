#pragma once
// The driver's settings: the values of the Parameters subkey of its service
// key, read once at load.  A missing value takes its default; FFFFFFFFh means
// "not set" (the back-end leaves that hardware setting as it finds it).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace tarnwick::driver {

inline constexpr std::uint32_t kNotSet = 0xFFFFFFFFu;

struct Parameters {
    std::uint32_t BreakOnEntry = 0;
    std::uint32_t DebugLevel = 0;
    std::uint32_t SlaveRamBase = 0;
    std::uint32_t SlaveRamLength = 0;
    std::string CPU_Model = "UNKNOWN";
    std::uint32_t Base_Address = 0xFEDF0000u;
    std::uint32_t Base_Interrupt = kNotSet;
    std::uint32_t SYSCON = kNotSet;
    std::uint32_t SYSARB = kNotSet;
    std::uint32_t BERRTIMEOUT = kNotSet;
    std::uint32_t BARBTIMEOUT = kNotSet;
    std::uint32_t PCI64 = kNotSet;
    std::uint32_t REPORTPCIPARITYERRS = kNotSet;
    std::uint32_t VMEDOESLCLRESET = kNotSet;
    std::uint32_t PANELRESETDOESSYSRESET = kNotSet;
    std::uint32_t RXBROADCASTID = 0;
    std::string DriveLetter = "V";

    // Whether the Parameters key itself could be read.
    bool key_read = false;

    friend bool operator==(const Parameters&, const Parameters&) = default;
};

// One row of the value table: the name, and where the value lives.
struct ParameterDescriptor {
    std::string_view name;
    platform::RegType type;  // Dword or Sz
    std::uint32_t Parameters::*dword = nullptr;
    std::string Parameters::*text = nullptr;
};

// Every value, in the order an installer writes them.
std::span<const ParameterDescriptor> parameter_table();

// "<service key>\Parameters".
std::string parameters_key(std::string_view service_key);

// Reads the values under "<service key>\Parameters".  When the key cannot be
// read, BreakOnEntry is 1 and DebugLevel 7FFFFFFFh; every other value keeps
// its default.  A value of the wrong type keeps its default too.
Parameters read_parameters(const platform::Registry& registry, std::string_view service_key);

// Writes every value of p under "<service key>\Parameters" (an installer's
// default set); existing values are replaced.
platform::NTSTATUS write_parameters(platform::Registry& registry, std::string_view service_key, const Parameters& p);

}  // namespace tarnwick::driver

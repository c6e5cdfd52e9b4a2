#pragma once
// The registry a first run of tarnwickd starts from: the driver's Parameters
// with their defaults and CPU_Model "XVME655", the board of the built-in
// chassis.

#include <string>

#include "platform/registry.h"

namespace tarnwick::daemon {

inline constexpr const char* kDefaultCpuModel = "XVME655";

struct DefaultRegistryResult {
    platform::NTSTATUS status;
    bool created;       // the Parameters key was written now
    std::string error;  // why it failed (the registry's own text)
};

// Writes the default Parameters when the driver's Parameters key does not
// exist.  An existing key, even one without some values, is left alone; a
// malformed registry file is reported, never overwritten.
DefaultRegistryResult ensure_default_registry(platform::Registry& registry);

}  // namespace tarnwick::daemon

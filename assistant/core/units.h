#pragma once
// The systemd units an installation creates: the driver host and the
// assistant's service host, with the installed system's places.

#include <filesystem>

#include "assistant/core/service_manager.h"

namespace tarnwick::assistant {

inline constexpr const char* kDriverUnit = "tarnwickd";
inline constexpr const char* kAssistantUnit = "helmcraft";

UnitSpec driver_unit(const std::filesystem::path& prefix);
UnitSpec assistant_unit(const std::filesystem::path& prefix);

}  // namespace tarnwick::assistant

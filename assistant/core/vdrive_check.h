#pragma once
// The V drive test: a chassis root is a V drive when its volume information
// (the extended attributes the V drive mount gives its root) names a FAT
// file system with the V drive's fixed serial number and the label
// "Q7-TARNWICK".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::assistant {

struct VolumeInfo {
    std::string filesystem;
    std::uint32_t serial = 0;
    std::string label;
};

// nullopt when the root carries no volume information.
std::optional<VolumeInfo> read_volume_info(const std::filesystem::path& root);

bool is_vdrive(const VolumeInfo& info);
bool is_vdrive(const std::filesystem::path& root);

}  // namespace tarnwick::assistant

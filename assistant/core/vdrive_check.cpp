#include "assistant/core/vdrive_check.h"

#include <sys/xattr.h>

#include <charconv>

#include "library/include/tarnwick.h"

namespace tarnwick::assistant {

namespace {

std::optional<std::string> attribute(const std::filesystem::path& root, const char* name) {
    char value[64];
    const ssize_t n = ::getxattr(root.c_str(), name, value, sizeof value);
    if (n < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<VolumeInfo> read_volume_info(const std::filesystem::path& root) {
    const auto filesystem = attribute(root, TARNWICK_VOLUME_ATTR_FILESYSTEM);
    const auto serial = attribute(root, TARNWICK_VOLUME_ATTR_SERIAL);
    const auto label = attribute(root, TARNWICK_VOLUME_ATTR_LABEL);
    if (!filesystem || !serial || !label) return std::nullopt;
    VolumeInfo info{*filesystem, 0, *label};
    const auto [end, ec] = std::from_chars(serial->data(), serial->data() + serial->size(), info.serial, 16);
    if (ec != std::errc() || end != serial->data() + serial->size()) return std::nullopt;
    return info;
}

bool is_vdrive(const VolumeInfo& info) {
    return info.filesystem == "FAT" && info.serial == TARNWICK_VDRIVE_SERIAL && info.label == TARNWICK_VDRIVE_LABEL;
}

bool is_vdrive(const std::filesystem::path& root) {
    const auto info = read_volume_info(root);
    return info && is_vdrive(*info);
}

}  // namespace tarnwick::assistant

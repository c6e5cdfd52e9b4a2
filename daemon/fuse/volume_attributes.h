#pragma once
// The V drive's volume information as extended attributes of the mount's
// root, read from the image (the boot record and the root's label entry):
//
//   user.volume.filesystem  "FAT" (a FAT12 or FAT16 boot record)
//   user.volume.serial      the boot record's serial number, 8 hex digits
//   user.volume.label       the root directory's volume label
//
// Programs check them to tell a V drive from any other directory (the
// assistant's V drive test); `getfattr -d V` shows them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::frontend {

// The names, each followed by a zero byte (the listxattr answer).
std::string_view volume_attribute_list();

// The value of one attribute for the image; nullopt for an unknown name or
// an image without that information.
std::optional<std::string> volume_attribute(std::span<const std::uint8_t> image, std::string_view name);

}  // namespace tarnwick::frontend

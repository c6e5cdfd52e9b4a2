#include "daemon/fuse/volume_attributes.h"

#include <cstdio>

#include "driver/vdrive/fat12_reader.h"
#include "driver/vdrive/fat_layout.h"
#include "library/include/tarnwick.h"
#include "platform/le_fields.h"

namespace tarnwick::frontend {

namespace {

using namespace std::string_view_literals;

// Boot record fields of a FAT12/16 volume.
constexpr std::size_t kSerialOffset = 0x27;
constexpr std::size_t kTypeOffset = 0x36;
constexpr std::size_t kTypeLength = 8;

constexpr std::string_view kNames =
    TARNWICK_VOLUME_ATTR_FILESYSTEM "\0" TARNWICK_VOLUME_ATTR_SERIAL "\0" TARNWICK_VOLUME_ATTR_LABEL "\0"sv;

// What programs compare is what the image holds.
static_assert(vdrive::kVolumeSerialNumber == TARNWICK_VDRIVE_SERIAL);
static_assert(std::string_view(vdrive::kVolumeLabel) == TARNWICK_VDRIVE_LABEL);

}  // namespace

std::string_view volume_attribute_list() { return kNames; }

std::optional<std::string> volume_attribute(std::span<const std::uint8_t> image, std::string_view name) {
    if (image.size() < kTypeOffset + kTypeLength) return std::nullopt;
    if (name == TARNWICK_VOLUME_ATTR_FILESYSTEM) {
        const std::string_view type(reinterpret_cast<const char*>(image.data() + kTypeOffset), kTypeLength);
        if (type.starts_with("FAT12") || type.starts_with("FAT16")) return "FAT";
        return std::nullopt;
    }
    if (name == TARNWICK_VOLUME_ATTR_SERIAL) {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(platform::get_le(image, kSerialOffset, 4)));
        return text;
    }
    if (name == TARNWICK_VOLUME_ATTR_LABEL) {
        const auto reader = vdrive::Fat12Reader::open(image);
        if (!reader) return std::nullopt;
        return reader->volume_label();
    }
    return std::nullopt;
}

}  // namespace tarnwick::frontend

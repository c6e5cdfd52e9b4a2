#include "driver/vdrive/fat12.h"

#include <cstring>

namespace tarnwick::vdrive {

std::uint16_t fat12_get(std::span<const std::uint8_t> image, std::uint16_t n, std::size_t fat_offset) {
    std::size_t off = fat_offset + n + n / 2;
    std::uint16_t pair = get_le16(image, off);
    return (n & 1) ? static_cast<std::uint16_t>(pair >> 4) : static_cast<std::uint16_t>(pair & 0x0FFF);
}

void fat12_set(std::span<std::uint8_t> image, std::uint16_t n, std::uint16_t value, std::size_t fat_offset) {
    std::size_t off = fat_offset + n + n / 2;
    std::uint16_t pair = get_le16(image, off);
    if (n & 1)
        pair = static_cast<std::uint16_t>((pair & 0x000F) | ((value & 0x0FFF) << 4));
    else
        pair = static_cast<std::uint16_t>((pair & 0xF000) | (value & 0x0FFF));
    put_le16(image, off, pair);
}

RawEntry make_short_entry(const std::array<char, 11>& name, std::uint8_t attributes, std::uint16_t first_cluster,
                          std::uint32_t size, std::uint8_t case_flags) {
    RawEntry e{};
    std::memcpy(e.data(), name.data(), name.size());
    e[11] = attributes;
    e[12] = case_flags;
    // Only ordinary files carry the creation tenths; the fixed directories and
    // the label are written with it as 0.
    e[13] = (attributes & (kAttrDirectory | kAttrVolume)) ? 0 : kCreationTenths;
    std::span<std::uint8_t> s(e);
    put_le16(s, 14, kFixedTime);  // creation time
    put_le16(s, 16, kFixedDate);  // creation date
    put_le16(s, 18, kFixedDate);  // last access date
    put_le16(s, 20, 0);           // high cluster word (FAT32 only)
    put_le16(s, 22, kFixedTime);  // write time
    put_le16(s, 24, kFixedDate);  // write date
    put_le16(s, 26, first_cluster);
    put_le32(s, 28, size);
    return e;
}

std::array<char, 11> pad_name(const char* text) {
    std::array<char, 11> n;
    n.fill(' ');
    for (std::size_t i = 0; i < n.size() && text[i]; ++i) n[i] = text[i];
    return n;
}

}  // namespace tarnwick::vdrive

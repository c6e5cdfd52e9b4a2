#pragma once
// A small reader of FAT12 images: directory listings (long names included)
// and file contents.  The V drive's front ends list directories through it, so
// the image stays the one source of truth for what the drive shows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::vdrive {

struct DirEntry {
    std::string name;        // the long name when there is one, else the 8.3 name as shown
    std::string short_name;  // "NAME.EXT"
    std::uint8_t attributes = 0;
    std::uint16_t first_cluster = 0;
    std::uint32_t size = 0;
    std::uint16_t time = 0, date = 0;
    bool is_directory() const { return attributes & 0x10; }
};

class Fat12Reader {
public:
    // Reads the boot record's geometry; nullopt when it is not a FAT12 image.
    static std::optional<Fat12Reader> open(std::span<const std::uint8_t> image);

    // The entries of a directory ("" or "/" the root, "M", "/M/"...), without
    // "." and "..", the volume label and deleted entries.  Names compare
    // without regard to case.  nullopt when the path names no directory.
    std::optional<std::vector<DirEntry>> list(std::string_view path) const;
    std::optional<DirEntry> find(std::string_view path) const;
    // The bytes of a file, following its cluster chain up to its size.
    std::vector<std::uint8_t> read_file(const DirEntry& entry) const;
    std::string volume_label() const;

private:
    explicit Fat12Reader(std::span<const std::uint8_t> image) : image_(image) {}
    std::vector<std::uint16_t> chain(std::uint16_t first) const;
    std::vector<DirEntry> parse_dir(std::span<const std::uint8_t> bytes) const;
    // fn(entry) for each entry shown, in order, until fn returns false.
    template <class Fn>
    void for_each_entry(std::span<const std::uint8_t> bytes, Fn&& fn) const;
    // fn(bytes) on a directory's entries (dir null: the root).
    template <class Fn>
    void with_dir_bytes(const DirEntry* dir, Fn&& fn) const;

    std::span<const std::uint8_t> image_;
    std::size_t bytes_per_sector_ = 0, sectors_per_cluster_ = 0, reserved_ = 0, fats_ = 0;
    std::size_t root_entries_ = 0, sectors_per_fat_ = 0, total_sectors_ = 0;
    std::size_t fat_offset_ = 0, root_offset_ = 0, data_offset_ = 0, cluster_size_ = 0;
};

}  // namespace tarnwick::vdrive

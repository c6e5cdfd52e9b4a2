#pragma once
// The V drive: a 64 KB FAT12 disk image that the driver alone writes.  It holds
// the about file, the log file and the five service directories; every open
// resource gets a directory entry (8.3 or with a VFAT long name) in the
// directory of its service letter, shared by all opens of the same name and
// removed at the last close.  Every change marks the volume changed so that
// readers of the image re-read its directories.
//
// All operations are serialised by one lock, so two opens never take the same
// directory slot and a reader never sees a half-written entry.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/vdrive/fat12.h"
#include "driver/vdrive/fat_layout.h"
#include "platform/status.h"

namespace tarnwick::vdrive {

using platform::NTSTATUS;

// Disk device controls the V drive answers.
inline constexpr std::uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
inline constexpr std::uint32_t IOCTL_DISK_GET_PARTITION_INFO = 0x00074004;
inline constexpr std::uint32_t IOCTL_DISK_VERIFY = 0x00070014;
inline constexpr std::uint32_t IOCTL_DISK_GET_MEDIA_TYPES = 0x00070C00;
inline constexpr std::uint32_t IOCTL_DISK_CHECK_VERIFY = 0x00074800;

// The first line of the about text; the drive's about file starts with it.
inline constexpr std::string_view kAboutFirstLine = "Tarnwick, Version 4.2";

struct DiskResult {
    NTSTATUS status = platform::STATUS_SUCCESS;
    std::size_t information = 0;
};

class VDrive {
public:
    // Messages go to the driver's error reporter with these flags and the
    // line of the report inside this module.
    using Reporter = std::function<void(std::uint32_t flags, int line, std::string_view text)>;
    static constexpr std::uint32_t kReportFlags = 0x94000000u;

    explicit VDrive(Reporter reporter = {});
    VDrive(const VDrive&) = delete;
    VDrive& operator=(const VDrive&) = delete;
    ~VDrive();

    // One directory entry shared by the opens of one name.
    class Entry;

    // Creates (or shares) the entry for an open.  `name` is the file object's
    // name; the entry is named by the text after its last "\".  Kinds 1-5 put
    // the entry into M, V, S, I, H; kinds 6 and 7 only set the size of the
    // about or log file and give no entry.  Returns null when no entry was made.
    Entry* create_entry(std::string_view name, std::uint64_t file_size, int kind);
    // Drops one open's use of an entry; the last use removes it from the image.
    void release_entry(Entry* entry);

    // Disk requests of the disk device.  `override_verify` is the request's
    // SL_OVERRIDE_VERIFY_VOLUME flag.
    DiskResult read(std::uint64_t offset, std::span<std::uint8_t> out, bool override_verify = false) const;
    DiskResult write(std::uint64_t offset, std::span<const std::uint8_t> in, bool override_verify = false) const;
    DiskResult device_control(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                              bool override_verify = false) const;

    // The volume-changed flag (DO_VERIFY_VOLUME): set by every change, cleared
    // once the reader of the image has re-read it.
    bool verify_required() const;
    void volume_verified();

    // A consistent copy of the image, and a counter that grows with every change.
    std::array<std::uint8_t, kImageSize> snapshot() const;
    std::uint64_t generation() const;
    // fn(image) on the image itself under the drive's lock, so no change is
    // seen half made and nothing is copied; fn must not call the drive.  The
    // caller is the volume's reader: it has re-read the volume, so the
    // volume-changed flag is cleared.  Returns the image's generation.
    std::uint64_t read_volume(const std::function<void(std::span<const std::uint8_t>)>& fn);
    // Called (outside the lock) after every change of the image.
    void set_change_listener(std::function<void()> listener);

    // Open entries, for tests and diagnostics.
    std::size_t entry_count() const;

private:
    struct Slot {
        std::uint16_t cluster;
        std::size_t index;  // entry index within the cluster
    };
    std::span<std::uint8_t> image() { return {image_->data(), image_->size()}; }
    std::span<const std::uint8_t> image() const { return {image_->data(), image_->size()}; }
    void build_fresh_image();
    Entry* create_locked(std::string_view name, std::uint64_t file_size, int kind);
    std::vector<std::uint16_t> chain_of(std::uint16_t first) const;
    std::uint8_t* slot_bytes(const Slot& s);
    std::vector<Slot> directory_slots(std::uint16_t first_cluster) const;
    bool short_name_in_use(std::uint16_t dir_cluster, const std::array<char, 11>& name) const;
    bool extend_directory(std::uint16_t dir_cluster);
    bool find_free_run(std::uint16_t dir_cluster, std::size_t count, std::vector<Slot>& run);
    void erase_entry(Entry& entry);
    void trim_directory(std::uint16_t dir_cluster);
    void mark_changed();
    void notify();

    Reporter reporter_;
    mutable std::mutex lock_;
    std::unique_ptr<std::array<std::uint8_t, kImageSize>> image_;
    std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
    bool verify_required_ = false;
    std::uint64_t generation_ = 0;
    bool pending_notify_ = false;
    std::function<void()> listener_;
};

// The about text the image carries in cluster 2.
std::string about_text();

}  // namespace tarnwick::vdrive

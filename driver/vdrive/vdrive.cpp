#include "driver/vdrive/vdrive.h"

#include <algorithm>
#include <cstring>

#include "driver/vdrive/names.h"

namespace tarnwick::vdrive {

using namespace platform;

// One name present in a service directory, shared by its users through the count in uses. It
// remembers where its directory entry lies, so that the entry can be erased without searching by
// name.
class VDrive::Entry {
public:
    std::string key;
    std::uint16_t dir_cluster = 0;
    // Slot of the short entry, the last one of the name's run. It stays valid while the entry
    // lives, because directories are never compacted and trimming stops at the last used slot.
    Slot short_slot{};
    std::array<char, 11> short_name{};
    std::size_t uses = 0;
};

namespace {

constexpr std::size_t kSlotsPerCluster = kClusterSize / kEntrySize;
// Bounds the walk back over long-name entries in erase_entry, so that a damaged directory can't
// make it take in an unlimited run.
constexpr std::size_t kMaxLongChain = 80;

// Maps kinds 1 to 5 to clusters 3 to 7, so kind 1 (M) gets cluster 3. Callers must check the range
// first.
std::uint16_t service_cluster(int kind) { return static_cast<std::uint16_t>(3 + (kind - 1)); }

}  // namespace

// Must fit in one cluster: only cluster 2 holds it, and build_fresh_image cuts the copy at
// kClusterSize but not the size in the directory entry.
std::string about_text() {
    std::string t;
    t += kAboutFirstLine;
    t += "\r\n";
    t += "VME bus access through files.\r\n";
    t += "Open a resource name below M, V, S, I or H to reach the bus:\r\n";
    t += "  M  master access by reads and writes\r\n";
    t += "  V  VME windows mapped into the caller\r\n";
    t += "  S  local memory offered to the bus\r\n";
    t += "  I  interrupt handlers and Kernel C programs\r\n";
    t += "  H  asynchronous bus events\r\n";
    return t;
}

VDrive::VDrive(Reporter reporter)
    : reporter_(std::move(reporter)), image_(std::make_unique<std::array<std::uint8_t, kImageSize>>()) {
    build_fresh_image();
}

// Defined here, where Entry is a complete type, because destroying the entries needs its full
// definition.
VDrive::~VDrive() = default;

void VDrive::build_fresh_image() {
    auto img = image();
    std::fill(img.begin(), img.end(), 0);

    // Boot record.
    img[0] = 0xEB;
    img[1] = 0x3C;
    img[2] = 0x90;
    std::memcpy(&img[3], kOemName, 8);
    put_le16(img, 11, kSectorSize);
    img[13] = kSectorsPerCluster;
    put_le16(img, 14, 1);  // reserved sectors
    img[16] = 1;           // FAT copies
    put_le16(img, 17, kRootEntries);
    put_le16(img, 19, kSectorCount);
    img[21] = 0xF8;        // media
    put_le16(img, 22, 1);  // sectors per FAT
    put_le16(img, 24, kSectorsPerTrack);
    put_le16(img, 26, kTracksPerCylinder);
    img[38] = 0x29;
    put_le32(img, 39, kVolumeSerialNumber);
    std::memcpy(&img[43], kBootLabel, 11);
    // FAT12 below 4087 clusters, FAT16 above.
    std::size_t clusters = (kImageSize - kDataOffset) / kClusterSize;
    std::memcpy(&img[54], clusters > 4087 ? "FAT16   " : "FAT12   ", 8);
    img[510] = 0x55;
    img[511] = 0xAA;

    // FAT: media byte, then clusters 2-7 (about text, five directories) end of chain.
    fat12_set(img, 0, 0xFF8);
    fat12_set(img, 1, 0xFFF);
    for (std::uint16_t c = 2; c <= 7; ++c) fat12_set(img, c, kEndOfChain);

    std::string about = about_text();
    auto put_root = [&](std::size_t index, const RawEntry& e) {
        std::memcpy(&img[kRootOffset + index * kEntrySize], e.data(), kEntrySize);
    };
    put_root(0, make_short_entry(pad_name(kVolumeLabel), kAttrVolume, 0, 0));
    for (int i = 0; i < 5; ++i) {
        char letter[2] = {kServiceLetters[i], 0};
        std::uint16_t cl = service_cluster(i + 1);
        put_root(1 + i, make_short_entry(pad_name(letter), kAttrDirectory, cl, 0));
        std::size_t dir = cluster_offset(cl);
        auto dot = make_short_entry(pad_name("."), kAttrDirectory, cl, 0);
        auto dotdot = make_short_entry(pad_name(".."), kAttrDirectory, 0, 0);
        std::memcpy(&img[dir], dot.data(), kEntrySize);
        std::memcpy(&img[dir + kEntrySize], dotdot.data(), kEntrySize);
    }
    auto size = static_cast<std::uint32_t>(about.size());
    put_root(kAboutEntry, make_short_entry(pad_name("ABOUTQ7 TXT"), 0, 2, size));
    put_root(kLogEntry, make_short_entry(pad_name("TRNWLOG TXT"), 0, 2, size));
    std::memcpy(&img[cluster_offset(2)], about.data(), std::min(about.size(), kClusterSize));
}

// Follows the FAT links and returns the clusters in order, the first included: if 3 links to 8 and
// 8 ends the chain, the result is 3, 8. A link to a free or out-of-range cluster also ends the
// walk, and the length limit stops a chain that loops.
std::vector<std::uint16_t> VDrive::chain_of(std::uint16_t first) const {
    std::vector<std::uint16_t> chain;
    std::uint16_t c = first;
    while (c >= kFirstCluster && c <= kLastCluster && chain.size() <= kLastCluster) {
        chain.push_back(c);
        std::uint16_t next = fat12_get(image(), c);
        if (fat12_is_end(next)) break;
        c = next;
    }
    return chain;
}

std::uint8_t* VDrive::slot_bytes(const Slot& s) { return &(*image_)[cluster_offset(s.cluster) + s.index * kEntrySize]; }

// Lists slots in directory order, not by position in the image. A long name that crosses into
// another cluster therefore still has neighbouring positions in this list.
std::vector<VDrive::Slot> VDrive::directory_slots(std::uint16_t first_cluster) const {
    std::vector<Slot> slots;
    for (std::uint16_t c : chain_of(first_cluster))
        for (std::size_t i = 0; i < kSlotsPerCluster; ++i) slots.push_back({c, i});
    return slots;
}

// Compares all 11 bytes of the padded name with the live short entries. Long-name entries are
// skipped because those bytes hold parts of the long name there.
bool VDrive::short_name_in_use(std::uint16_t dir_cluster, const std::array<char, 11>& name) const {
    for (const Slot& s : directory_slots(dir_cluster)) {
        const std::uint8_t* e = &(*image_)[cluster_offset(s.cluster) + s.index * kEntrySize];
        if (e[0] == 0) break;
        if (e[0] == kDeletedMark || e[11] == kAttrLongName) continue;
        if (std::memcmp(e, name.data(), 11) == 0) return true;
    }
    return false;
}

// Links the first free growth cluster to the end of the directory. All five directories draw on
// the same clusters, so one can use up the space of the others; false means none is left.
bool VDrive::extend_directory(std::uint16_t dir_cluster) {
    for (std::uint16_t c = kFirstGrowthCluster; c <= kLastCluster; ++c) {
        if (fat12_get(image(), c) != 0) continue;
        auto chain = chain_of(dir_cluster);
        fat12_set(image(), chain.back(), c);
        fat12_set(image(), c, kEndOfChain);
        // Zeroed slots count as unused, both for readers and for find_free_run.
        std::fill_n(&(*image_)[cluster_offset(c)], kClusterSize, 0);
        return true;
    }
    return false;
}

// Finds count neighbouring free slots, growing the directory until they exist. If only the last 2
// slots are free and 3 are needed, a cluster is added and the next pass finds a run across the
// border. The search ends because each failed pass uses up a cluster. On false, the added clusters
// are still linked and the caller must trim them.
bool VDrive::find_free_run(std::uint16_t dir_cluster, std::size_t count, std::vector<Slot>& run) {
    for (;;) {
        run.clear();
        for (const Slot& s : directory_slots(dir_cluster)) {
            std::uint8_t first = slot_bytes(s)[0];
            if (first == 0 || first == kDeletedMark) {
                run.push_back(s);
                if (run.size() == count) return true;
            } else {
                run.clear();
            }
        }
        if (!extend_directory(dir_cluster)) return false;
    }
}

// Returns null on failure, but also for the about and log files, which have no Entry. The block
// ends before notify because notify takes lock_ itself.
VDrive::Entry* VDrive::create_entry(std::string_view name, std::uint64_t file_size, int kind) {
    Entry* result;
    {
        std::lock_guard guard(lock_);
        result = create_locked(name, file_size, kind);
    }
    notify();
    return result;
}

VDrive::Entry* VDrive::create_locked(std::string_view name, std::uint64_t file_size, int kind) {
    if (name.empty()) return nullptr;
    auto size32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(file_size, 0xFFFFFFFFu));
    if (kind == kKindAbout || kind == kKindLog) {
        std::span<std::uint8_t> e(&(*image_)[kRootOffset + static_cast<std::size_t>(kind) * kEntrySize], kEntrySize);
        if (get_le32(e, 28) != size32) {
            put_le32(e, 28, size32);
            mark_changed();
        }
        return nullptr;
    }
    if (kind < 1 || kind > 5) return nullptr;

    std::string_view entry_name = name.substr(name.rfind('\\') + 1);
    if (entry_name.empty()) return nullptr;
    std::string key = std::string(1, kServiceLetters[kind - 1]) + '\\' + std::string(entry_name);
    if (auto it = entries_.find(key); it != entries_.end()) {
        ++it->second->uses;
        return it->second.get();
    }

    std::uint16_t dir = service_cluster(kind);
    ShortName sn = derive_short_name(entry_name);
    std::array<char, 11> short_name = sn.name;
    std::vector<RawEntry> raw;
    if (sn.needs_long_name) {
        // The first "~number" that no entry of this directory uses, so two
        // entries never share a short name.
        bool found = false;
        for (unsigned n = 1; !found; ++n) {
            auto candidate = with_tail(sn.name, n);
            if (!candidate) return nullptr;  // more than 7 digits
            if (!short_name_in_use(dir, *candidate)) {
                short_name = *candidate;
                found = true;
            }
        }
        raw = long_name_entries(entry_name, short_name_checksum(short_name));
    } else if (short_name_in_use(dir, short_name)) {
        return nullptr;  // another spelling of a name already present
    }
    raw.push_back(make_short_entry(short_name, 0, 2, size32, sn.case_flags));

    std::vector<Slot> run;
    if (!find_free_run(dir, raw.size(), run)) {
        trim_directory(dir);  // give back clusters added while searching
        if (reporter_) reporter_(kReportFlags, __LINE__, "Out of space for new file names");
        return nullptr;
    }
    for (std::size_t i = 0; i < raw.size(); ++i) std::memcpy(slot_bytes(run[i]), raw[i].data(), kEntrySize);
    try {
        auto entry = std::make_unique<Entry>();
        entry->key = key;
        entry->dir_cluster = dir;
        entry->short_slot = run.back();
        entry->short_name = short_name;
        entry->uses = 1;
        Entry* made = entry.get();
        entries_.emplace(key, std::move(entry));
        mark_changed();
        return made;
    } catch (const std::bad_alloc&) {
        for (const Slot& s : run) std::fill_n(slot_bytes(s), kEntrySize, 0);
        trim_directory(dir);
        if (reporter_) reporter_(kReportFlags, __LINE__, "Out of system memory trying to create the file");
        return nullptr;
    }
}

// Drops one use; the pointer must not be used after the last one. Null is ignored.
void VDrive::release_entry(Entry* entry) {
    if (!entry) return;
    {
        std::lock_guard guard(lock_);
        // While other users remain, the directory stays as it is and there is nothing to announce.
        if (--entry->uses > 0) return;
        // Must come before the record is freed, since it reads the slot and short name from it.
        erase_entry(*entry);
        entries_.erase(entry->key);  // frees the record
    }
    notify();
}

// Marks the short entry and its long-name entries as deleted. With long parts in slots 2 and 3 and
// the short entry in slot 4, the walk visits 3, then 2, and stops there at the 40h mark. All
// checks come before the first write, so a damaged run leaves the image untouched.
void VDrive::erase_entry(Entry& entry) {
    auto slots = directory_slots(entry.dir_cluster);
    auto pos = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) {
        return s.cluster == entry.short_slot.cluster && s.index == entry.short_slot.index;
    });
    if (pos == slots.end()) return;
    std::size_t at = static_cast<std::size_t>(pos - slots.begin());
    // Walk back over the long-name entries of this short entry: a run of
    // entries with its checksum that ends (going back) at the one marked 40h.
    std::uint8_t sum = short_name_checksum(entry.short_name);
    std::vector<std::size_t> chain;
    bool corrupt = false;
    for (std::size_t i = at; i-- > 0;) {
        const std::uint8_t* e = slot_bytes(slots[i]);
        bool mine = e[11] == kAttrLongName && e[0] != kDeletedMark && e[13] == sum;
        if (!mine) {
            // If the slot just before is already foreign, the name simply has no long form and
            // only the short entry goes.
            corrupt = !chain.empty();  // the run stopped before its first entry
            break;
        }
        chain.push_back(i);
        // Long names are stored last part first, so the part marked 40h has the lowest slot and
        // ends the walk.
        if (e[0] & 0x40) break;
        if (chain.size() > kMaxLongChain || i == 0) {
            corrupt = true;  // too long, or runs off the start of the directory
            break;
        }
    }
    if (corrupt) {
        if (reporter_) reporter_(kReportFlags, __LINE__, "Tarnwick V drive corruption");
        return;
    }
    slot_bytes(slots[at])[0] = kDeletedMark;
    for (std::size_t i : chain) {
        std::uint8_t* e = slot_bytes(slots[i]);
        e[0] = kDeletedMark;
        e[11] = 0;
    }
    trim_directory(entry.dir_cluster);
    mark_changed();
}

// Shrinks a directory after a removal or a failed creation. Deleted slots between live entries
// stay marked, and find_free_run can use them again.
void VDrive::trim_directory(std::uint16_t dir_cluster) {
    auto slots = directory_slots(dir_cluster);
    // Deleted slots at the end of the directory become unused, so readers stop earlier.
    for (std::size_t i = slots.size(); i-- > 2;) {
        std::uint8_t* e = slot_bytes(slots[i]);
        if (e[0] != 0 && e[0] != kDeletedMark) break;
        std::fill_n(e, kEntrySize, 0);
    }
    // Clusters after the first that hold nothing any more leave the chain.
    auto chain = chain_of(dir_cluster);
    // The first cluster always stays, as the root directory points to it.
    while (chain.size() > 1) {
        std::uint16_t last = chain.back();
        const std::uint8_t* c = &(*image_)[cluster_offset(last)];
        // Used slots come before unused ones after the loop above, so an unused first slot means
        // the whole cluster is empty.
        if (c[0] != 0) break;
        fat12_set(image(), last, 0);
        chain.pop_back();
        // The cluster before the freed one must become the end, or the chain would lead into a
        // free cluster.
        fat12_set(image(), chain.back(), kEndOfChain);
    }
}

// To be called with lock_ held after each change to the image. Disk requests are refused from here
// on, and the next notify calls the listener.
void VDrive::mark_changed() {
    verify_required_ = true;
    ++generation_;
    pending_notify_ = true;
}

// Must be called without lock_. Clearing the flag first means that each pending change is
// announced once, even if two threads get here together.
void VDrive::notify() {
    std::function<void()> listener;
    {
        std::lock_guard guard(lock_);
        if (!pending_notify_) return;
        pending_notify_ = false;
        // Copied so that it can be called after the lock is released, which lets a listener use
        // the drive itself.
        listener = listener_;
    }
    if (listener) listener();
}

DiskResult VDrive::read(std::uint64_t offset, std::span<std::uint8_t> out, bool override_verify) const {
    std::lock_guard guard(lock_);
    if (verify_required_ && !override_verify) return {STATUS_VERIFY_REQUIRED, 0};
    // The offset is checked first so that the subtraction can't wrap below zero. At 512 bytes
    // before the end, a 1024-byte read is refused because only 512 remain.
    if (offset > kImageSize || out.size() > kImageSize - offset || out.size() % kSectorSize != 0)
        return {STATUS_INVALID_PARAMETER, 0};
    std::memcpy(out.data(), image_->data() + offset, out.size());
    return {STATUS_SUCCESS, out.size()};
}

// Goes through the same checks as read and reports the full length as written, so the file system
// sees its write succeed.
DiskResult VDrive::write(std::uint64_t offset, std::span<const std::uint8_t> in, bool override_verify) const {
    std::lock_guard guard(lock_);
    if (verify_required_ && !override_verify) return {STATUS_VERIFY_REQUIRED, 0};
    if (offset > kImageSize || in.size() > kImageSize - offset || in.size() % kSectorSize != 0)
        return {STATUS_INVALID_PARAMETER, 0};
    // The file system cannot alter the disk: only the driver writes its directories.
    return {STATUS_SUCCESS, in.size()};
}

DiskResult VDrive::device_control(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                  bool override_verify) const {
    std::lock_guard guard(lock_);
    if (verify_required_ && !override_verify) return {STATUS_VERIFY_REQUIRED, 0};
    switch (code) {
        case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        case IOCTL_DISK_GET_MEDIA_TYPES: {
            if (out.size() < 24) return {STATUS_INVALID_PARAMETER, 0};
            std::fill_n(out.begin(), 24, 0);
            put_le32(out, 0, kCylinders);  // LARGE_INTEGER Cylinders
            put_le32(out, 8, 11);          // RemovableMedia
            put_le32(out, 12, kTracksPerCylinder);
            put_le32(out, 16, kSectorsPerTrack);
            put_le32(out, 20, kSectorSize);
            return {STATUS_SUCCESS, 24};
        }
        case IOCTL_DISK_VERIFY: {
            // VERIFY_INFORMATION: LARGE_INTEGER StartingOffset, ULONG Length.
            if (in.size() < 12) return {STATUS_INVALID_PARAMETER, 0};
            std::uint64_t start = get_le32(in, 0) | (static_cast<std::uint64_t>(get_le32(in, 4)) << 32);
            std::uint32_t length = get_le32(in, 8);
            if (start > kImageSize || length > kImageSize - start || length % kSectorSize != 0)
                return {STATUS_INVALID_PARAMETER, 0};
            return {STATUS_SUCCESS, 0};
        }
        case IOCTL_DISK_GET_PARTITION_INFO: {
            if (out.size() < 32) return {STATUS_INVALID_PARAMETER, 0};
            std::fill_n(out.begin(), 32, 0);
            put_le32(out, 8, kImageSize);  // PartitionLength (StartingOffset 0)
            put_le32(out, 16, 0);          // hidden sectors
            put_le32(out, 20, 1);          // partition number
            std::size_t clusters = (kImageSize - kDataOffset) / kClusterSize;
            out[24] = clusters > 4087 ? 4 : 1;  // FAT16 or FAT12
            out[25] = 0;                        // boot indicator
            out[26] = 1;                        // recognized
            out[27] = 0;                        // rewrite
            return {STATUS_SUCCESS, 32};
        }
        case IOCTL_DISK_CHECK_VERIFY: return {STATUS_SUCCESS, 0};  // a pending verify answered above
        default: return {STATUS_INVALID_DEVICE_REQUEST, 0};
    }
}

bool VDrive::verify_required() const {
    std::lock_guard guard(lock_);
    return verify_required_;
}

// Lets disk requests through again until the next mark_changed.
void VDrive::volume_verified() {
    std::lock_guard guard(lock_);
    verify_required_ = false;
}

// Copies the whole image under the lock, so it never shows a half-written change. It works even
// while a verification is pending.
std::array<std::uint8_t, kImageSize> VDrive::snapshot() const {
    std::lock_guard guard(lock_);
    return *image_;
}

std::uint64_t VDrive::read_volume(const std::function<void(std::span<const std::uint8_t>)>& fn) {
    std::lock_guard guard(lock_);
    fn(image());
    verify_required_ = false;
    return generation_;
}

// Goes up with each change, so two equal values mean that the image stayed the same in between.
std::uint64_t VDrive::generation() const {
    std::lock_guard guard(lock_);
    return generation_;
}

// Replaces the earlier listener; an empty function turns notification off. A notify that has
// already copied the old one may still call it after this returns.
void VDrive::set_change_listener(std::function<void()> listener) {
    std::lock_guard guard(lock_);
    listener_ = std::move(listener);
}

// Counts different names, not their uses, and leaves out the about and log files.
std::size_t VDrive::entry_count() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace tarnwick::vdrive

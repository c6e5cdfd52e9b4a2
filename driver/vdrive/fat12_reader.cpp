#include "driver/vdrive/fat12_reader.h"

#include <algorithm>
#include <cctype>

#include "driver/vdrive/fat12.h"
#include "driver/vdrive/names.h"
#include "platform/text.h"

namespace tarnwick::vdrive {

namespace {

// Names on the drive are ASCII; letters compare without regard to case.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return x == y || platform::ascii_upper(x) == platform::ascii_upper(y);
           });
}

// Either slash separates, and leading, doubled or trailing ones add no part: "/M/" gives {"M"} and
// "/" gives an empty list, which callers take as the root. The parts are views into path and live
// no longer than its text.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && (path[i] == '/' || path[i] == '\\')) ++i;
        std::size_t j = i;
        while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j;
    }
    return parts;
}

std::string shown_short_name(const std::uint8_t* e) {
    std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e) + 8, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    if (e[12] & kLowerBase)
        for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e[12] & kLowerExtension)
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext.empty() ? base : base + "." + ext;
}

}  // namespace

std::optional<Fat12Reader> Fat12Reader::open(std::span<const std::uint8_t> image) {
    if (image.size() < 512 || image[510] != 0x55 || image[511] != 0xAA) return std::nullopt;
    Fat12Reader r(image);
    r.bytes_per_sector_ = get_le16(image, 11);
    r.sectors_per_cluster_ = image[13];
    r.reserved_ = get_le16(image, 14);
    r.fats_ = image[16];
    r.root_entries_ = get_le16(image, 17);
    r.total_sectors_ = get_le16(image, 19);
    r.sectors_per_fat_ = get_le16(image, 22);
    if (r.bytes_per_sector_ < 512 || r.sectors_per_cluster_ == 0 || r.fats_ == 0 || r.total_sectors_ == 0)
        return std::nullopt;
    r.fat_offset_ = r.reserved_ * r.bytes_per_sector_;
    r.root_offset_ = r.fat_offset_ + r.fats_ * r.sectors_per_fat_ * r.bytes_per_sector_;
    r.data_offset_ = r.root_offset_ + r.root_entries_ * kEntrySize;
    r.cluster_size_ = r.sectors_per_cluster_ * r.bytes_per_sector_;
    if (r.data_offset_ > image.size() || r.total_sectors_ * r.bytes_per_sector_ > image.size()) return std::nullopt;
    return r;
}

std::vector<std::uint16_t> Fat12Reader::chain(std::uint16_t first) const {
    std::vector<std::uint16_t> out;
    std::size_t max_clusters = (image_.size() - data_offset_) / cluster_size_;
    std::uint16_t c = first;
    // A first cluster of 0, as an empty file has, ends the loop at once. The upper bound keeps
    // each cluster inside the image, and the size limit stops a chain that loops back on itself.
    // For a 65536-byte image with data at 2048 there are 62 clusters, numbered 2 to 63.
    while (c >= 2 && c < max_clusters + 2 && out.size() < max_clusters) {
        out.push_back(c);
        std::uint16_t next = fat12_get(image_, c, fat_offset_);
        if (fat12_is_end(next)) break;
        c = next;
    }
    return out;
}

template <class Fn>
void Fat12Reader::with_dir_bytes(const DirEntry* dir, Fn&& fn) const {
    // The root and a directory of one cluster are read where they lie; only
    // a longer chain is gathered, so that entries across its clusters parse
    // as one run.
    if (!dir) return fn(image_.subspan(root_offset_, root_entries_ * kEntrySize));
    const std::vector<std::uint16_t> clusters = chain(dir->first_cluster);
    auto cluster = [&](std::uint16_t c) {
        return image_.subspan(data_offset_ + (c - 2) * cluster_size_, cluster_size_);
    };
    if (clusters.size() == 1) return fn(cluster(clusters.front()));
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t c : clusters) {
        const auto cl = cluster(c);
        bytes.insert(bytes.end(), cl.begin(), cl.end());
    }
    fn(std::span<const std::uint8_t>(bytes));
}

template <class Fn>
void Fat12Reader::for_each_entry(std::span<const std::uint8_t> bytes, Fn&& fn) const {
    // The long-name entries before a short entry stand right before it:
    // kept as where their run starts.
    constexpr std::size_t kNone = ~std::size_t{0};
    std::size_t pending_long = kNone;
    for (std::size_t off = 0; off + kEntrySize <= bytes.size(); off += kEntrySize) {
        const std::uint8_t* e = bytes.data() + off;
        if (e[0] == 0) break;
        if (e[0] == kDeletedMark) {
            pending_long = kNone;
            continue;
        }
        if (e[11] == kAttrLongName) {
            if ((e[0] & 0x40) || pending_long == kNone) pending_long = off;
            continue;
        }
        DirEntry d;
        d.attributes = e[11];
        d.short_name = shown_short_name(e);
        d.first_cluster = get_le16(bytes, off + 26);
        d.size = get_le32(bytes, off + 28);
        d.time = get_le16(bytes, off + 22);
        d.date = get_le16(bytes, off + 24);
        d.name = d.short_name;
        std::array<char, 11> sn;
        std::copy_n(reinterpret_cast<const char*>(e), 11, sn.begin());
        if (pending_long != kNone && bytes[pending_long + 13] == short_name_checksum(sn))
            if (auto text = decode_long_name(bytes.subspan(pending_long, off - pending_long))) d.name = *text;
        pending_long = kNone;
        if (d.attributes & kAttrVolume) continue;
        if (d.name == "." || d.name == "..") continue;
        if (!fn(std::move(d))) return;
    }
}

std::vector<DirEntry> Fat12Reader::parse_dir(std::span<const std::uint8_t> bytes) const {
    std::vector<DirEntry> out;
    for_each_entry(bytes, [&](DirEntry&& d) {
        out.push_back(std::move(d));
        return true;
    });
    return out;
}

std::optional<std::vector<DirEntry>> Fat12Reader::list(std::string_view path) const {
    std::optional<DirEntry> dir;
    if (!split_path(path).empty()) {
        dir = find(path);
        if (!dir || !dir->is_directory()) return std::nullopt;
    }
    std::vector<DirEntry> entries;
    with_dir_bytes(dir ? &*dir : nullptr, [&](std::span<const std::uint8_t> bytes) { entries = parse_dir(bytes); });
    return entries;
}

std::optional<DirEntry> Fat12Reader::find(std::string_view path) const {
    std::optional<DirEntry> current;
    for (std::string_view part : split_path(path)) {
        if (current && !current->is_directory()) return std::nullopt;
        std::optional<DirEntry> found;
        with_dir_bytes(current ? &*current : nullptr, [&](std::span<const std::uint8_t> bytes) {
            for_each_entry(bytes, [&](DirEntry&& d) {
                if (!same_name(d.name, part) && !same_name(d.short_name, part)) return true;
                found = std::move(d);
                return false;
            });
        });
        if (!found) return std::nullopt;
        current = std::move(found);
    }
    return current;
}

std::vector<std::uint8_t> Fat12Reader::read_file(const DirEntry& entry) const {
    std::vector<std::uint8_t> out;
    for (std::uint16_t c : chain(entry.first_cluster)) {
        // The size ends the data, not the chain: 1296 bytes in 1024-byte clusters are read as 1024
        // + 272. A chain that ends early gives fewer bytes than entry.size.
        if (out.size() >= entry.size) break;
        auto cl = image_.subspan(data_offset_ + (c - 2) * cluster_size_, cluster_size_);
        std::size_t take = std::min<std::size_t>(cluster_size_, entry.size - out.size());
        out.insert(out.end(), cl.begin(), cl.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return out;
}

std::string Fat12Reader::volume_label() const {
    auto root = image_.subspan(root_offset_, root_entries_ * kEntrySize);
    for (std::size_t off = 0; off + kEntrySize <= root.size(); off += kEntrySize) {
        const std::uint8_t* e = root.data() + off;
        if (e[0] == 0) break;
        // Long-name entries carry the volume bit too and must be excluded before it is tested.
        if (e[0] != kDeletedMark && e[11] != kAttrLongName && (e[11] & kAttrVolume)) {
            std::string label(reinterpret_cast<const char*>(e), 11);
            while (!label.empty() && label.back() == ' ') label.pop_back();
            return label;
        }
    }
    return {};
}

}  // namespace tarnwick::vdrive

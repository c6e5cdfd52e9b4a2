#include "daemon/fuse/vdrive_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "daemon/fuse/volume_attributes.h"
#include "platform/text.h"
#include "protocol/map_socket.h"

namespace tarnwick::frontend {

using namespace platform;

namespace {

constexpr char kAboutName[] = "ABOUTQ7.TXT";
constexpr char kLogName[] = "TRNWLOG.TXT";
// In seconds, for the inodes that do not change: the root, the five directories and the two text
// files. The notifier ends this time early when the image changes.
constexpr double kFixedTimeout = 1.0;

// Every entry of the drive is dated 31 July 1989, 17:31:00 (worked out
// once: every lookup and attribute read shows it).
std::time_t drive_time() {
    static const std::time_t time = [] {
        std::tm tm{};
        tm.tm_year = 89;
        tm.tm_mon = 6;
        tm.tm_mday = 31;
        tm.tm_hour = 17;
        tm.tm_min = 31;
        return ::timegm(&tm);
    }();
    return time;
}

// Compares without regard to ASCII case, as FAT names do, so "aboutq7.txt" finds the about file.
// The length check comes first because the loop indexes both strings by a's length.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Maps the five consecutive directory inodes to 0..4 and any other inode to -1. Callers use -1 as
// the test for "not a service directory", so the directory inodes have to stay consecutive and in
// the order of kServiceLetters.
int dir_index(fuse_ino_t ino) {
    return (ino >= VdriveFs::kFirstDirIno && ino < VdriveFs::kFirstDirIno + 5)
               ? static_cast<int>(ino - VdriveFs::kFirstDirIno)
               : -1;
}

// dir must be 0..4, as there is no check here. Callers rule out -1 from dir_index() first.
std::string dir_letter(int dir) { return std::string(1, vdrive::kServiceLetters[dir]); }

// An extended attribute's answer: its size when asked with size 0, else the
// bytes (ERANGE when they do not fit); no value is ENODATA.
void reply_attribute(fuse_req_t req, const std::optional<std::string>& value, std::size_t size) {
    if (!value) {
        fuse_reply_err(req, ENODATA);
    } else if (size == 0) {
        fuse_reply_xattr(req, value->size());
    } else if (size < value->size()) {
        fuse_reply_err(req, ERANGE);
    } else {
        fuse_reply_buf(req, value->data(), value->size());
    }
}

}  // namespace

// A directory's contents as they were at opendir. Its address is the handle given to the kernel,
// and readdir offsets are indexes into items, so items must not change once the handle is out.
// listings_ owns the object until releasedir, or until stop() for handles still open then.
struct VdriveFs::Listing {
    struct Item {
        std::string name;
        fuse_ino_t ino;
        mode_t type;
    };
    std::vector<Item> items;
};

VdriveFs::VdriveFs(IoManager& io, VdriveVolume& volume, MountSettings settings)
    : volume_(volume), settings_(settings), bridge_(io, 4), files_(bridge_) {
    // A change that comes before start() is not lost: it stays marked as pending, and the notifier
    // handles it in its first round.
    volume_.add_change_listener([this] { image_changed(); });
}

// An explicit stop() may have run before. The joinable() test in stop() then skips the notifier,
// which has already been joined.
VdriveFs::~VdriveFs() { stop(); }

const fuse_lowlevel_ops& VdriveFs::operations() {
    static const fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        o.init = [](void*, fuse_conn_info* conn) {
            // O_TRUNC reaches open, where the driver decides about it.
            if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
        };
        o.lookup = [](fuse_req_t r, fuse_ino_t p, const char* n) { self(r).lookup(r, p, n); };
        o.forget = [](fuse_req_t r, fuse_ino_t i, std::uint64_t n) {
            self(r).forget(i, n);
            fuse_reply_none(r);
        };
        o.forget_multi = [](fuse_req_t r, std::size_t count, fuse_forget_data* list) {
            for (std::size_t i = 0; i < count; ++i) self(r).forget(list[i].ino, list[i].nlookup);
            fuse_reply_none(r);
        };
        o.getattr = [](fuse_req_t r, fuse_ino_t i, fuse_file_info*) { self(r).getattr(r, i); };
        o.setattr = [](fuse_req_t r, fuse_ino_t i, struct stat* a, int s, fuse_file_info*) {
            self(r).setattr(r, i, a, s);
        };
        o.opendir = [](fuse_req_t r, fuse_ino_t i, fuse_file_info* fi) { self(r).opendir(r, i, fi); };
        o.readdir = [](fuse_req_t r, fuse_ino_t i, std::size_t s, off_t o2, fuse_file_info* fi) {
            self(r).readdir(r, i, s, o2, fi);
        };
        o.releasedir = [](fuse_req_t r, fuse_ino_t, fuse_file_info* fi) { self(r).releasedir(r, fi); };
        o.open = [](fuse_req_t r, fuse_ino_t i, fuse_file_info* fi) { self(r).open(r, i, fi); };
        o.create = [](fuse_req_t r, fuse_ino_t p, const char* n, mode_t m, fuse_file_info* fi) {
            self(r).create(r, p, n, m, fi);
        };
        add_file_operations<&VdriveFs::files_of>(o);
        // The tree is the driver's: names come and go only with opens.
        o.mkdir = [](fuse_req_t r, fuse_ino_t, const char*, mode_t) { fuse_reply_err(r, EACCES); };
        o.mknod = [](fuse_req_t r, fuse_ino_t, const char*, mode_t, dev_t) { fuse_reply_err(r, EACCES); };
        o.unlink = [](fuse_req_t r, fuse_ino_t, const char*) { fuse_reply_err(r, EACCES); };
        o.rmdir = [](fuse_req_t r, fuse_ino_t, const char*) { fuse_reply_err(r, EACCES); };
        o.symlink = [](fuse_req_t r, const char*, fuse_ino_t, const char*) { fuse_reply_err(r, EACCES); };
        o.link = [](fuse_req_t r, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(r, EACCES); };
        o.rename = [](fuse_req_t r, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned) {
            fuse_reply_err(r, EACCES);
        };
        o.statfs = [](fuse_req_t r, fuse_ino_t) {
            struct statvfs st {};
            st.f_bsize = vdrive::kSectorSize;
            st.f_frsize = vdrive::kSectorSize;
            st.f_blocks = vdrive::kSectorCount;
            st.f_namemax = 255;
            fuse_reply_statfs(r, &st);
        };
        // The root carries the volume information (volume_attributes.h);
        // every file names the mapping socket, so that a program's library
        // finds the daemon that serves the file it opened.
        o.getxattr = [](fuse_req_t r, fuse_ino_t i, const char* name, std::size_t size) {
            const std::string& socket = self(r).settings_.map_socket;
            if (!socket.empty() && std::string_view(name) == mapwire::kSocketAttribute)
                return reply_attribute(r, socket, size);
            const auto image = self(r).volume_.drive().snapshot();
            const auto value = i == kRootIno ? volume_attribute(image, name) : std::nullopt;
            reply_attribute(r, value, size);
        };
        o.listxattr = [](fuse_req_t r, fuse_ino_t i, std::size_t size) {
            std::string names = i == kRootIno ? std::string(volume_attribute_list()) : std::string();
            if (!self(r).settings_.map_socket.empty()) names += std::string(mapwire::kSocketAttribute) + '\0';
            reply_attribute(r, names, size);
        };
        return o;
    }();
    return ops;
}

bool VdriveFs::start(const std::filesystem::path& mount_point, std::string& error) {
    if (!mount_.mount(mount_point, operations(), this, settings_, "tarnwick-vdrive", error)) return false;
    mount_.note_releases(files_.releases());
    {
        std::lock_guard lock(notify_mutex_);
        serving_ = true;
    }
    notifier_ = std::jthread([this](std::stop_token stop) { notify_loop(stop); });
    mount_.start();
    return true;
}

void VdriveFs::stop() {
    // The notifier first: an invalidation can wait for the kernel, which may
    // wait for a reply only the session thread gives.
    {
        // With serving_ false, a thread waiting in settle_notifications() returns even though the
        // round it waits for may not happen.
        std::lock_guard lock(notify_mutex_);
        serving_ = false;
    }
    notified_wake_.notify_all();
    if (notifier_.joinable()) {
        notifier_.request_stop();
        notify_wake_.notify_all();
        notifier_.join();
    }
    // The session loop ends first so that no new request is handed to the bridge while it closes
    // and drains.
    mount_.stop_loop();
    bridge_.close();
    // Workers still inside the driver finish before the files they touch go.
    bridge_.drain();
    // For files still open the kernel can no longer send a release, so the driver gets its cleanup
    // and close from here. Without this their entries would stay in the image.
    files_.close_all();
    mount_.unmount();
    // Directories still open get no releasedir any more either, so their listings are freed here.
    std::lock_guard lock(listings_mutex_);
    listings_.clear();
}

// With 0 the kernel asks again at each use, so a name's size can go from 0 to the entry's size as
// soon as an open creates the entry.
double VdriveFs::timeout_of(fuse_ino_t ino) const {
    // What a resource name shows is the driver's business at every moment.
    return ino >= kFirstNameIno ? 0.0 : kFixedTimeout;
}

void VdriveFs::fill_entry(fuse_ino_t ino, const struct stat& st, fuse_entry_param& e) const {
    e = {};
    e.ino = ino;
    e.attr = st;
    e.attr_timeout = timeout_of(ino);
    e.entry_timeout = timeout_of(ino);
}

// Finds or assigns the inode of a name. The key is the exact spelling, so names that differ in
// case get different inodes. Lookup passes true because the kernel then holds a reference that it
// gives back through forget(). A listing passes false: its node stays at 0 until a lookup of the
// same name raises it to 1 under the same inode. Numbers from next_ino_ are not reused.
fuse_ino_t VdriveFs::name_ino(int dir, const std::string& name, bool count_lookup) {
    std::lock_guard lock(nodes_mutex_);
    auto [it, added] = by_name_.try_emplace({dir, name}, 0);
    if (added) {
        it->second = next_ino_++;
        nodes_[it->second] = Node{dir, name, 0};
    }
    if (count_lookup) ++nodes_[it->second].lookups;
    return it->second;
}

void VdriveFs::forget(fuse_ino_t ino, std::uint64_t count) {
    if (ino == kLogIno) {
        std::uint64_t held = log_lookups_.load();
        while (!log_lookups_.compare_exchange_weak(held, held - std::min(count, held))) {
        }
        return;
    }
    std::lock_guard lock(nodes_mutex_);
    auto it = nodes_.find(ino);
    if (it == nodes_.end()) return;
    it->second.lookups -= std::min(count, it->second.lookups);
    if (it->second.lookups == 0) {
        by_name_.erase({it->second.dir, it->second.name});
        nodes_.erase(it);
    }
}

// Builds the path the driver expects, for instance \M\sEa(0#10)t(2A). The root, the directories
// and forgotten inodes are not in nodes_ and give nullopt.
std::optional<std::string> VdriveFs::driver_name(fuse_ino_t ino) {
    if (ino == kAboutIno) return std::string("\\") + kAboutName;
    if (ino == kLogIno) return std::string("\\") + kLogName;
    std::lock_guard lock(nodes_mutex_);
    auto it = nodes_.find(ino);
    if (it == nodes_.end()) return std::nullopt;
    return "\\" + dir_letter(it->second.dir) + "\\" + it->second.name;
}

bool VdriveFs::attributes(fuse_ino_t ino, struct stat& st) {
    st = {};
    const unsigned file_mode = settings_.file_mode & 0777;
    const unsigned dir_mode = file_mode | ((file_mode & 0444) >> 2);
    st.st_uid = uid_;
    st.st_gid = settings_.gid;
    st.st_ino = ino;
    st.st_atime = st.st_mtime = st.st_ctime = drive_time();
    st.st_blksize = vdrive::kClusterSize;
    if (ino == kRootIno || dir_index(ino) >= 0) {
        st.st_mode = S_IFDIR | dir_mode;
        st.st_nlink = ino == kRootIno ? 7 : 2;
        return true;
    }
    st.st_mode = S_IFREG | file_mode;
    st.st_nlink = 1;
    std::string path;
    const bool named = ino != kAboutIno && ino != kLogIno;
    if (!named) {
        path = ino == kAboutIno ? kAboutName : kLogName;
    } else {
        const std::uint64_t now = volume_.drive().generation();
        std::lock_guard lock(nodes_mutex_);
        auto it = nodes_.find(ino);
        if (it == nodes_.end()) return false;
        if (it->second.size_generation == now) {
            st.st_size = it->second.size;
            st.st_blocks = (st.st_size + 511) / 512;
            return true;
        }
        path = dir_letter(it->second.dir) + "/" + it->second.name;
    }
    // A name without an entry (nothing has it open) shows as empty.
    std::uint64_t read_at = 0;
    volume_.read_image(
        [&](const vdrive::Fat12Reader& r) {
            if (auto entry = find_entry(r, path)) st.st_size = entry->size;
        },
        &read_at);
    st.st_blocks = (st.st_size + 511) / 512;
    if (named) {
        std::lock_guard lock(nodes_mutex_);
        if (auto it = nodes_.find(ino); it != nodes_.end()) {
            it->second.size_generation = read_at;
            it->second.size = static_cast<std::uint32_t>(st.st_size);
        }
    }
    return true;
}

void VdriveFs::lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const std::string n(name);
    fuse_ino_t ino = 0;
    if (parent == kRootIno) {
        // Letters ignore case like every other part of a name on the drive.
        for (int d = 0; d < 5; ++d)
            if (same_name(n, dir_letter(d))) ino = kFirstDirIno + static_cast<fuse_ino_t>(d);
        if (same_name(n, kAboutName)) ino = kAboutIno;
        if (same_name(n, kLogName)) ino = kLogIno;
    } else if (const int dir = dir_index(parent); dir >= 0) {
        ino = name_ino(dir, n, true);
    } else {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    struct stat st;
    if (ino == 0 || !attributes(ino, st)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_entry_param e;
    fill_entry(ino, st, e);
    if (ino == kLogIno) log_lookups_.fetch_add(1);
    if (fuse_reply_entry(req, &e) != 0 && (ino >= kFirstNameIno || ino == kLogIno)) forget(ino, 1);
}

void VdriveFs::getattr(fuse_req_t req, fuse_ino_t ino) {
    struct stat st;
    if (!attributes(ino, st)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_attr(req, &st, timeout_of(ino));
}

void VdriveFs::setattr(fuse_req_t req, fuse_ino_t ino, struct stat*, int to_set) {
    // A resource has no length to cut (its open ignores truncation); nothing
    // else on the drive changes through the mount.
    constexpr int kTimes = FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW |
                           FUSE_SET_ATTR_MTIME_NOW | FUSE_SET_ATTR_CTIME;
    // A truncation may carry time bits as well, so these are tolerated beside the size. SIZE with
    // MTIME passes, SIZE with MODE does not, and MTIME alone does not either because the size bit
    // is required.
    const bool only_size = (to_set & ~(FUSE_SET_ATTR_SIZE | kTimes)) == 0 && (to_set & FUSE_SET_ATTR_SIZE);
    struct stat st;
    if (!attributes(ino, st)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (ino >= kFirstNameIno && only_size) {
        // Answers success with the attributes as they are. The requested size is not applied.
        fuse_reply_attr(req, &st, 0.0);
        return;
    }
    fuse_reply_err(req, EACCES);
}

void VdriveFs::opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    const int dir = dir_index(ino);
    if (ino != kRootIno && dir < 0) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    {
        std::lock_guard nodes(nodes_mutex_);
        // Names only an earlier listing numbered are unknown to the kernel
        // (it learns inodes from lookups): drop them, this listing numbers
        // what is there now.
        std::erase_if(nodes_, [this](const auto& item) {
            if (item.second.lookups != 0) return false;
            by_name_.erase({item.second.dir, item.second.name});
            return true;
        });
    }
    auto listing = std::make_unique<Listing>();
    listing->items.push_back({".", ino, S_IFDIR});
    listing->items.push_back({"..", kRootIno, S_IFDIR});
    std::vector<vdrive::DirEntry> entries;
    const bool read = volume_.read_image([&](const vdrive::Fat12Reader& r) {
        if (auto list = r.list(ino == kRootIno ? "" : dir_letter(dir))) entries = std::move(*list);
    });
    if (!read) {
        fuse_reply_err(req, EIO);
        return;
    }
    for (const auto& e : entries) {
        if (ino == kRootIno) {
            fuse_ino_t child = 0;
            for (int d = 0; d < 5; ++d)
                if (e.is_directory() && same_name(e.name, dir_letter(d))) child = kFirstDirIno + d;
            if (same_name(e.short_name, kAboutName)) child = kAboutIno;
            if (same_name(e.short_name, kLogName)) child = kLogIno;
            if (child != 0)
                listing->items.push_back({e.name, child, static_cast<mode_t>(e.is_directory() ? S_IFDIR : S_IFREG)});
        } else if (!e.is_directory()) {
            listing->items.push_back({e.name, name_ino(dir, e.name, false), S_IFREG});
        }
    }
    const auto handle = reinterpret_cast<std::uint64_t>(listing.get());
    fi->fh = handle;
    {
        std::lock_guard lock(listings_mutex_);
        listings_.emplace(handle, std::move(listing));
    }
    if (fuse_reply_open(req, fi) != 0) {
        std::lock_guard lock(listings_mutex_);
        listings_.erase(handle);
    }
}

void VdriveFs::releasedir(fuse_req_t req, fuse_file_info* fi) {
    {
        std::lock_guard lock(listings_mutex_);
        listings_.erase(fi->fh);
    }
    fuse_reply_err(req, 0);
}

void VdriveFs::readdir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t off, fuse_file_info* fi) {
    const auto* listing = reinterpret_cast<const Listing*>(fi->fh);
    std::vector<char> buf(size);
    std::size_t used = 0;
    for (std::size_t i = static_cast<std::size_t>(off); listing && i < listing->items.size(); ++i) {
        const auto& item = listing->items[i];
        struct stat st {};
        st.st_ino = item.ino;
        st.st_mode = item.type;
        const std::size_t n =
            fuse_add_direntry(req, buf.data() + used, size - used, item.name.c_str(), &st, static_cast<off_t>(i + 1));
        if (n > size - used) break;
        used += n;
    }
    fuse_reply_buf(req, buf.data(), used);
}

void VdriveFs::open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    if (ino == kRootIno || dir_index(ino) >= 0) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    // The about and log files have contents nobody may cut (the filter
    // opens them whatever the disposition asks).
    if ((ino == kAboutIno || ino == kLogIno) && (fi->flags & O_TRUNC)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    auto name = driver_name(ino);
    DeviceObject* disk = volume_.disk_device();
    if (!name || disk == nullptr) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    // files_ takes over the request and its reply, so nothing may be answered after this call.
    files_.open(req, *fi, *disk, std::move(*name));
}

// Reached when O_CREAT meets a name that lookup did not find, such as a new file in the root. The
// driver decides about it under a path like \NEWFILE.TXT.
void VdriveFs::create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* fi) {
    DeviceObject* disk = volume_.disk_device();
    if (disk == nullptr) {
        fuse_reply_err(req, EIO);
        return;
    }
    std::string path = "\\";
    if (const int dir = dir_index(parent); dir >= 0) path += dir_letter(dir) + "\\";
    files_.create(req, *fi, *disk, path + name);
}

void VdriveFs::image_changed() {
    {
        std::lock_guard lock(notify_mutex_);
        ++changes_;
        // Nothing the kernel holds can be stale: passed on already.
        if (log_lookups_.load() == 0 && !notify_pending_) {
            notified_ = changes_;
            notified_wake_.notify_all();
            return;
        }
        notify_pending_ = true;
    }
    notify_wake_.notify_all();
}

void VdriveFs::settle_notifications() {
    std::unique_lock lock(notify_mutex_);
    // The count is taken once, so later changes do not prolong the wait: called at 5, it returns
    // when notified_ reaches 5, even if changes_ is 7 by then.
    const std::uint64_t wanted = changes_;
    notified_wake_.wait(lock, [&] { return notified_ >= wanted || !serving_; });
}

void VdriveFs::notify_loop(std::stop_token stop) {
    std::unique_lock lock(notify_mutex_);
    while (!stop.stop_requested()) {
        notify_wake_.wait(lock, stop, [this] { return notify_pending_; });
        if (stop.stop_requested()) return;
        notify_pending_ = false;
        const std::uint64_t seen = changes_;
        if (!serving_) continue;
        lock.unlock();
        // What the kernel may hold that a change can make stale: resource
        // names carry no timeout (it asks again at every use), directories,
        // the root and the about file never change; only the log file's size
        // does, and it is told only while it holds the log file's inode.
        if (log_lookups_.load() != 0) fuse_lowlevel_notify_inval_inode(mount_.session(), kLogIno, 0, 0);
        lock.lock();
        notified_ = seen;
        notified_wake_.notify_all();
    }
}

}  // namespace tarnwick::frontend

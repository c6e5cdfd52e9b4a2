#pragma once
// The V drive mount: a FUSE file system whose tree is the drive's FAT image
// (root files, the five service directories and the entries of open
// resources) and whose files are opened, read, written and controlled
// through the driver's filter.
//
// Names in a service directory always exist for lookups: a lookup answers
// with a file entry without opening anything, and the open that follows is
// what asks the driver for the resource.  Listings come from the image
// itself.  A change of the image invalidates what the kernel cached about it
// and may now be stale (the log file's attributes), from a thread of its own
// (a session thread must never wait on the kernel).

#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include <unistd.h>
#include <atomic>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "daemon/fuse/file_ops.h"
#include "daemon/fuse/fuse_mount.h"
#include "daemon/fuse/request_bridge.h"
#include "daemon/fuse/vdrive_volume.h"

namespace tarnwick::frontend {

class VdriveFs {
public:
    VdriveFs(platform::IoManager& io, VdriveVolume& volume, MountSettings settings);
    ~VdriveFs();
    VdriveFs(const VdriveFs&) = delete;
    VdriveFs& operator=(const VdriveFs&) = delete;

    // Mounts on mount_point and starts serving.
    bool start(const std::filesystem::path& mount_point, std::string& error);
    // Answers what is pending, closes what is open, unmounts.
    void stop();

    // Waits until the requests read so far, and the opens and closes they
    // started, have finished.
    void settle() {
        mount_.wait_idle();
        bridge_.drain();
    }
    std::size_t open_files() const { return files_.open_count(); }
    // Opens waiting for the closes the mount read before them.
    std::size_t opens_waiting_for_closes() const { return files_.releases().waiting(); }
    // Waits until every change of the image so far has been passed on to the
    // kernel's caches.
    void settle_notifications();

    // Inodes.
    static constexpr fuse_ino_t kRootIno = 1;
    static constexpr fuse_ino_t kFirstDirIno = 2;  // M, V, S, I, H: 2-6
    static constexpr fuse_ino_t kAboutIno = 7;
    static constexpr fuse_ino_t kLogIno = 8;
    static constexpr fuse_ino_t kFirstNameIno = 16;

private:
    struct Node {
        int dir = -1;  // index of the service directory
        std::string name;
        std::uint64_t lookups = 0;
        // The size its entry had in the image of this generation: the
        // attribute read that follows a lookup finds it again unchanged.
        std::uint64_t size_generation = ~std::uint64_t{0};
        std::uint32_t size = 0;
    };
    struct Listing;

    static VdriveFs& self(fuse_req_t req) { return *static_cast<VdriveFs*>(fuse_req_userdata(req)); }
    static FileOps& files_of(fuse_req_t req) { return self(req).files_; }
    static const fuse_lowlevel_ops& operations();

    // The ops.
    void lookup(fuse_req_t req, fuse_ino_t parent, const char* name);
    void forget(fuse_ino_t ino, std::uint64_t count);
    void getattr(fuse_req_t req, fuse_ino_t ino);
    void setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set);
    void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void readdir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info* fi);
    void releasedir(fuse_req_t req, fuse_file_info* fi);
    void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi);

    // Attributes of ino from the image; false when it names nothing.
    bool attributes(fuse_ino_t ino, struct stat& st);
    // The driver's name of a file inode ("\M\...", "\ABOUTQ7.TXT").
    std::optional<std::string> driver_name(fuse_ino_t ino);
    fuse_ino_t name_ino(int dir, const std::string& name, bool count_lookup);
    double timeout_of(fuse_ino_t ino) const;
    void fill_entry(fuse_ino_t ino, const struct stat& st, fuse_entry_param& e) const;

    void image_changed();
    void notify_loop(std::stop_token stop);

    VdriveVolume& volume_;
    MountSettings settings_;
    const uid_t uid_ = ::getuid();  // the owner every entry shows
    RequestBridge bridge_;
    FileOps files_;
    FuseMount mount_;

    std::mutex nodes_mutex_;
    std::map<fuse_ino_t, Node> nodes_;
    std::map<std::pair<int, std::string>, fuse_ino_t> by_name_;
    fuse_ino_t next_ino_ = kFirstNameIno;
    std::atomic<std::uint64_t> log_lookups_{0};  // the kernel's lookups of the log file

    // Open directory listings, keyed by the handle the kernel holds.  The
    // kernel sends releasedir after close returns, so the session can end
    // with some still here; they go with the mount.
    std::mutex listings_mutex_;
    std::map<std::uint64_t, std::unique_ptr<Listing>> listings_;

    std::mutex notify_mutex_;
    std::condition_variable_any notify_wake_;
    bool notify_pending_ = false;
    std::uint64_t changes_ = 0;   // changes seen
    std::uint64_t notified_ = 0;  // changes passed on
    std::condition_variable_any notified_wake_;
    bool serving_ = false;
    std::jthread notifier_;
};

}  // namespace tarnwick::frontend

#pragma once
// The operations on an open file that both mounts share: open runs the
// driver's create, release its cleanup and close, and reads, writes and
// ioctls become I/O requests on the file object.

#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "daemon/fuse/release_order.h"
#include "daemon/fuse/request_bridge.h"
#include "platform/device.h"

namespace tarnwick::frontend {

class FileOps {
public:
    explicit FileOps(RequestBridge& bridge) : bridge_(bridge) {}
    FileOps(const FileOps&) = delete;
    FileOps& operator=(const FileOps&) = delete;

    // Opens name on device for req (on a worker: the create may wait).  The
    // reply carries direct_io unless `cached`.
    void open(fuse_req_t req, const fuse_file_info& fi, platform::DeviceObject& device, std::string name,
              bool cached = false);
    // The create of a name that does not exist yet: the driver decides (it
    // refuses new ordinary files).  entry fills the FUSE entry when it opened.
    void create(fuse_req_t req, const fuse_file_info& fi, platform::DeviceObject& device, std::string name);
    void release(fuse_req_t req, const fuse_file_info& fi);
    void read(fuse_req_t req, std::size_t size, off_t offset, const fuse_file_info& fi);
    void write(fuse_req_t req, const char* data, std::size_t size, off_t offset, const fuse_file_info& fi);
    void ioctl(fuse_req_t req, unsigned cmd, const fuse_file_info& fi, unsigned flags, const void* in,
               std::size_t in_size, std::size_t out_size);

    // Cleanup and close of every file still open (the mount is going away).
    void close_all();
    std::size_t open_count() const;
    // Where the mount notes the releases it reads (FuseMount::note_releases):
    // opens and creates wait for those read before them.
    ReleaseOrder& releases() { return releases_; }
    const ReleaseOrder& releases() const { return releases_; }

private:
    struct OpenFile {
        std::shared_ptr<platform::FileObject> file;
        // Its last read or write was answered quickly (an event file's wait
        // for its event is not): the next is worth waiting for briefly on
        // the session thread.
        std::atomic<bool> quick{true};
    };
    OpenFile* of(const fuse_file_info& fi) { return reinterpret_cast<OpenFile*>(fi.fh); }
    platform::NTSTATUS send_create(fuse_req_t req, const std::shared_ptr<platform::FileObject>& file,
                                   std::uint32_t access, std::uint8_t disposition);
    void close_file(fuse_req_t req, const std::shared_ptr<platform::FileObject>& file);

    RequestBridge& bridge_;
    ReleaseOrder releases_;
    mutable std::mutex mutex_;
    std::map<OpenFile*, std::unique_ptr<OpenFile>> open_;
};

// Wires the operations on open files into a mount's table the same way for
// both mounts: `files` finds the mount's FileOps from the request.  Flushes
// and syncs answer at once (every write has reached the driver).
template <FileOps& (*files)(fuse_req_t)>
void add_file_operations(fuse_lowlevel_ops& o) {
    o.release = [](fuse_req_t r, fuse_ino_t, fuse_file_info* fi) { files(r).release(r, *fi); };
    o.read = [](fuse_req_t r, fuse_ino_t, std::size_t s, off_t off, fuse_file_info* fi) {
        files(r).read(r, s, off, *fi);
    };
    o.write = [](fuse_req_t r, fuse_ino_t, const char* b, std::size_t s, off_t off, fuse_file_info* fi) {
        files(r).write(r, b, s, off, *fi);
    };
    o.ioctl = [](fuse_req_t r, fuse_ino_t, unsigned cmd, void*, fuse_file_info* fi, unsigned flags, const void* in,
                 std::size_t in_size,
                 std::size_t out_size) { files(r).ioctl(r, cmd, *fi, flags, in, in_size, out_size); };
    o.flush = [](fuse_req_t r, fuse_ino_t, fuse_file_info*) { fuse_reply_err(r, 0); };
    o.fsync = [](fuse_req_t r, fuse_ino_t, int, fuse_file_info*) { fuse_reply_err(r, 0); };
}

}  // namespace tarnwick::frontend

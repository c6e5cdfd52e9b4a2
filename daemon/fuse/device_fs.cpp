#include "daemon/fuse/device_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

namespace tarnwick::frontend {

using namespace platform;

DeviceFs::DeviceFs(IoManager& io, std::function<DeviceObject*()> main_device, MountSettings settings)
    : main_device_(std::move(main_device)), settings_(settings), bridge_(io, 2), files_(bridge_) {}

DeviceFs::~DeviceFs() { stop(); }

// st_size stays 0. Reads still reach the driver because FileOps::open sets direct_io, which keeps
// the kernel from cutting them at the file size.
void DeviceFs::attributes(struct stat& st) const {
    st = {};
    st.st_ino = FUSE_ROOT_ID;
    st.st_mode = S_IFREG | (settings_.file_mode & 0777);
    st.st_nlink = 1;
    st.st_uid = ::getuid();
    st.st_gid = settings_.gid;
    st.st_blksize = 4096;
}

const fuse_lowlevel_ops& DeviceFs::operations() {
    static const fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        o.getattr = [](fuse_req_t r, fuse_ino_t ino, fuse_file_info*) {
            if (ino != FUSE_ROOT_ID) {
                fuse_reply_err(r, ENOENT);
                return;
            }
            struct stat st;
            self(r).attributes(st);
            fuse_reply_attr(r, &st, 1.0);
        };
        o.setattr = [](fuse_req_t r, fuse_ino_t, struct stat*, int to_set, fuse_file_info*) {
            // O_TRUNC of the node (a shell's ">") is harmless: there is no length.
            if ((to_set & ~(FUSE_SET_ATTR_SIZE | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW | FUSE_SET_ATTR_ATIME |
                            FUSE_SET_ATTR_ATIME_NOW | FUSE_SET_ATTR_CTIME)) != 0) {
                fuse_reply_err(r, EACCES);
                return;
            }
            struct stat st;
            self(r).attributes(st);
            fuse_reply_attr(r, &st, 1.0);
        };
        o.open = [](fuse_req_t r, fuse_ino_t, fuse_file_info* fi) {
            DeviceFs& fs = self(r);
            DeviceObject* device = fs.main_device_();
            if (device == nullptr) {
                fuse_reply_err(r, ENODEV);
                return;
            }
            fuse_file_info opened = *fi;
            opened.flags &= ~O_TRUNC;  // the device file has no contents to cut
            fs.files_.open(r, opened, *device, "");
        };
        add_file_operations<&DeviceFs::files_of>(o);
        return o;
    }();
    return ops;
}

bool DeviceFs::start(const std::filesystem::path& node, std::string& error) {
    if (!clean_stale_mount(node, error)) return false;
    std::error_code ec;
    if (!std::filesystem::exists(node, ec)) {
        const int fd = ::open(node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "cannot create the device node " + node.string();
            return false;
        }
        ::close(fd);
    } else if (!std::filesystem::is_regular_file(node, ec)) {
        error = "the device node " + node.string() + " exists and is not a regular file";
        return false;
    }
    if (!mount_.mount(node, operations(), this, settings_, "tarnwick-device", error)) return false;
    mount_.note_releases(files_.releases());
    mount_.start();
    return true;
}

void DeviceFs::stop() {
    // The loop ends first so that no new request can arrive while the bridge is closed and
    // drained.
    mount_.stop_loop();
    bridge_.close();
    // Workers still inside the driver finish before the files they touch go.
    bridge_.drain();
    files_.close_all();
    // Comes last because requests still being answered need the session that this destroys.
    mount_.unmount();
}

}  // namespace tarnwick::frontend

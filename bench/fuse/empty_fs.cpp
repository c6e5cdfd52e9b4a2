#include "bench/fuse/empty_fs.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace tarnwick::bench {

namespace {

constexpr fuse_ino_t kDataIno = 2;
constexpr fuse_ino_t kLookedIno = 3;

// Any inode other than the root is described as the data file.
void attributes(fuse_ino_t ino, struct stat& st) {
    st = {};
    st.st_ino = ino;
    if (ino == FUSE_ROOT_ID) {
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
    } else {
        st.st_mode = S_IFREG | 0644;
        st.st_nlink = 1;
        st.st_size = EmptyFs::kFileSize;
    }
}

const std::vector<char>& zeros() {
    static const std::vector<char> buffer(std::size_t{4} << 20, 0);
    return buffer;
}

const fuse_lowlevel_ops& operations() {
    static const fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        o.lookup = [](fuse_req_t r, fuse_ino_t parent, const char* name) {
            const bool looked = std::strcmp(name, "looked") == 0;
            if (parent != FUSE_ROOT_ID || (!looked && std::strcmp(name, "data") != 0)) {
                fuse_reply_err(r, ENOENT);
                return;
            }
            fuse_entry_param e{};
            e.ino = looked ? kLookedIno : kDataIno;
            attributes(e.ino, e.attr);
            e.attr_timeout = e.entry_timeout = looked ? 0 : 60;
            fuse_reply_entry(r, &e);
        };
        o.getattr = [](fuse_req_t r, fuse_ino_t ino, fuse_file_info*) {
            struct stat st;
            attributes(ino, st);
            fuse_reply_attr(r, &st, ino == kLookedIno ? 0 : 60);
        };
        o.open = [](fuse_req_t r, fuse_ino_t, fuse_file_info* fi) {
            fi->direct_io = 1;
            fuse_reply_open(r, fi);
        };
        o.read = [](fuse_req_t r, fuse_ino_t, std::size_t size, off_t, fuse_file_info*) {
            fuse_reply_buf(r, zeros().data(), std::min(size, zeros().size()));
        };
        o.release = [](fuse_req_t r, fuse_ino_t, fuse_file_info*) { fuse_reply_err(r, 0); };
        o.flush = [](fuse_req_t r, fuse_ino_t, fuse_file_info*) { fuse_reply_err(r, 0); };
        return o;
    }();
    return ops;
}

}  // namespace

bool EmptyFs::start(const std::filesystem::path& mount_point, std::string& error, unsigned session_threads) {
    std::error_code ec;
    std::filesystem::create_directories(mount_point, ec);
    frontend::MountSettings settings;
    settings.file_mode = 0644;
    settings.session_threads = session_threads;
    settings.handlers_may_wait = false;
    if (!mount_.mount(mount_point, operations(), nullptr, settings, "tarnwick-empty", error)) return false;
    mount_.start();
    return true;
}

void EmptyFs::stop() {
    mount_.stop_loop();
    mount_.unmount();
}

}  // namespace tarnwick::bench

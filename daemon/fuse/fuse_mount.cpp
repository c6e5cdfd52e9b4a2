#include "daemon/fuse/fuse_mount.h"

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "daemon/fuse/emergency_unmount.h"
#include "daemon/fuse/mount_point.h"

extern char** environ;

namespace tarnwick::frontend {

unsigned default_mount_group() {
    if (const group* g = ::getgrnam("vme")) return g->gr_gid;
    return ::getgid();
}

bool clean_stale_mount(const std::filesystem::path& mount_point, std::string& error) {
    struct stat st {};
    if (::stat(mount_point.c_str(), &st) == 0 || errno != ENOTCONN) return true;
    // Lazy unmount: the dead connection goes away at once even when some
    // process still has it as its working directory.
    if (::umount2(mount_point.c_str(), MNT_DETACH) != 0) {
        // Not root: the setuid helper may do it for the mount's owner.  The
        // path goes as an argument, never through a shell.
        const char* argv[] = {"fusermount3", "-u", "-z", "--", mount_point.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error = "cannot unmount the stale mount on " + mount_point.string();
            return false;
        }
    }
    if (::stat(mount_point.c_str(), &st) != 0) {
        error = "stale mount on " + mount_point.string() + " is still not usable: " + std::strerror(errno);
        return false;
    }
    return true;
}

FuseMount::~FuseMount() {
    stop_loop();
    unmount();
}

bool FuseMount::mount(const std::filesystem::path& mount_point, const fuse_lowlevel_ops& ops, void* userdata,
                      const MountSettings& settings, const std::string& fs_name, std::string& error) {
    if (!check_mount_point(mount_point, settings.allow_non_empty, error)) return false;
    std::vector<std::string> args = {"tarnwickd", "-o", "default_permissions,fsname=" + fs_name + ",subtype=tarnwick"};
    if (settings.allow_other) args.back() += ",allow_other";
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    session_ = fuse_session_new(&fargs, &ops, sizeof ops, userdata);
    fuse_opt_free_args(&fargs);
    if (session_ == nullptr) {
        error = "cannot create the FUSE session for " + mount_point.string();
        return false;
    }
    if (fuse_session_mount(session_, mount_point.c_str()) != 0) {
        error = "cannot mount " + mount_point.string() + " (is /dev/fuse available?)";
        fuse_session_destroy(session_);
        session_ = nullptr;
        return false;
    }
    mount_point_ = mount_point;
    note_mount(mount_point_);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return true;
}

void FuseMount::start() {
    if (session_ == nullptr || thread_.joinable()) return;
    thread_ = std::thread([this] { loop(); });
}

void FuseMount::loop() {
    loop_id_ = std::this_thread::get_id();
    fuse_buf buf{};
    const int fd = fuse_session_fd(session_);
    while (!fuse_session_exited(session_)) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int n = fuse_session_receive_buf(session_, &buf);
        if (n == -EINTR || n == -EAGAIN) continue;
        if (n <= 0) break;  // unmounted (0) or a read error
        fuse_session_process_buf(session_, &buf);
    }
    std::free(buf.mem);
}

void FuseMount::stop_loop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
        thread_.join();
    }
    loop_id_ = {};
}

void FuseMount::unmount() {
    if (session_ != nullptr) {
        forget_mount(mount_point_);
        fuse_session_unmount(session_);
        fuse_session_destroy(session_);
        session_ = nullptr;
    }
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
        wake_fd_ = -1;
    }
}

}  // namespace tarnwick::frontend

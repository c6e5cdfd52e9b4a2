#include "daemon/fuse/fuse_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fuse.h>
#include <sched.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "daemon/fuse/emergency_unmount.h"
#include "daemon/fuse/mount_point.h"
#include "platform/dispatcher.h"

extern char** environ;

namespace tarnwick::frontend {

namespace {

thread_local bool tl_relief = false;

// Watch ticks without a request handled after which the relief thread
// sleeps until the next request.
constexpr int kWatchTicks = 4;

// How often the relief thread, while it reads requests, looks whether a
// session thread is free again.
constexpr int kReliefRecheckMs = 1;

unsigned cores_here() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

}  // namespace

unsigned default_session_threads() { return std::clamp(cores_here(), 1u, 8u); }

bool FuseMount::relief_thread() { return tl_relief; }

unsigned default_mount_group() {
    if (const group* g = ::getgrnam("vme")) return g->gr_gid;
    return ::getgid();
}

bool clean_stale_mount(const std::filesystem::path& mount_point, std::string& error) {
    struct stat st {};
    // Only ENOTCONN marks a stale mount. Other errors, such as ENOENT for a path not made yet,
    // count as fine and are left to the caller.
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
    // A successful detach may uncover another dead mount beneath, so the path is tried again.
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
    threads_wanted_ = std::max(settings.session_threads, 1u);
    relief_wanted_ = settings.handlers_may_wait;
    // Several threads wait on the device: one woken for a request another
    // took first finds nothing to read and waits again.
    const int fd = fuse_session_fd(session_);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

void FuseMount::start() {
    if (session_ == nullptr || !threads_.empty()) return;
    stopping_ = false;
    slots_ = std::make_unique<Slot[]>(threads_wanted_);
    for (unsigned i = 0; i < threads_wanted_; ++i) threads_.emplace_back([this, i] { loop(slots_[i]); });
    if (relief_wanted_) relief_ = std::thread([this] { relief_loop(); });
}

int FuseMount::make_epoll() const {
    const int fd = fuse_session_fd(session_);
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    // Edge-triggered and exclusive: a request that arrives wakes one waiting
    // thread; a thread reads on until the device is empty before it waits,
    // so none is left unread.
    epoll_event device{}, wake{};
    device.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
    device.data.fd = fd;
    wake.events = EPOLLIN;
    wake.data.fd = wake_fd_;
    if (ep < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &device) != 0 ||
        ::epoll_ctl(ep, EPOLL_CTL_ADD, wake_fd_, &wake) != 0) {
        if (ep >= 0) ::close(ep);
        return -1;
    }
    return ep;
}

bool FuseMount::wait_device(int ep, int timeout_ms) {
    going_idle();
    epoll_event events[2];
    const int ready = ::epoll_wait(ep, events, 2, timeout_ms);
    awake_.fetch_add(1);
    if (ready < 0 && errno != EINTR) return false;
    for (int i = 0; i < ready; ++i)
        if (events[i].data.fd == wake_fd_ || (events[i].events & (EPOLLERR | EPOLLHUP))) stopping_ = true;
    return true;
}

void FuseMount::loop(Slot& slot) {
    fuse_buf buf{};
    const int ep = make_epoll();
    if (ep < 0) return;
    // A handler about to wait in the driver calls for the relief thread.
    if (relief_wanted_) platform::Dispatcher::set_blocking_notice(&FuseMount::blocking, this);
    awake_.fetch_add(1);
    while (!stopping_.load(std::memory_order_relaxed) && !fuse_session_exited(session_)) {
        const int n = receive(buf);
        if (n > 0 && !relief_wanted_) {
            fuse_session_process_buf(session_, &buf);
            continue;
        }
        if (n > 0) {
            // Sequentially consistent with the relief thread's falling
            // asleep: it either sees this request or is woken for it.
            slot.busy.store(true);
            if (watch_asleep_.load()) {
                {
                    std::lock_guard lock(watch_mutex_);
                    activity_ = true;
                }
                watch_.notify_one();
            }
            fuse_session_process_buf(session_, &buf);
            slot.handled.store(slot.handled.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            slot.busy.store(false, std::memory_order_release);
            continue;
        }
        if (n == -EINTR) continue;
        if (n != -EAGAIN) break;  // unmounted (0) or a read error
        if (!wait_device(ep, -1)) break;
    }
    going_idle();
    ::close(ep);
    std::free(buf.mem);
}

bool FuseMount::all_stuck(std::vector<std::uint64_t>& seen, bool& active) {
    // A session thread is stuck when it is inside the request it was inside
    // at the last look: busy then and now, none handled in between.
    bool stuck = true;
    for (unsigned i = 0; i < threads_wanted_; ++i) {
        const bool busy = slots_[i].busy.load();
        const std::uint64_t now = slots_[i].handled.load(std::memory_order_relaxed) * 2 + (busy ? 1 : 0);
        if (!busy || now != seen[i]) stuck = false;
        if (busy || now != seen[i]) active = true;
        seen[i] = now;
    }
    return stuck;
}

bool FuseMount::all_busy() const {
    for (unsigned i = 0; i < threads_wanted_; ++i)
        if (!slots_[i].busy.load()) return false;
    return true;
}

void FuseMount::blocking(void* mount) {
    auto* self = static_cast<FuseMount*>(mount);
    {
        std::lock_guard lock(self->watch_mutex_);
        self->blocked_ = true;
    }
    self->watch_.notify_one();
}

void FuseMount::relief_loop() {
    tl_relief = true;
    fuse_buf buf{};
    const int ep = make_epoll();
    if (ep < 0) return;
    std::vector<std::uint64_t> seen(threads_wanted_, 0);
    int quiet = 0;
    std::unique_lock lock(watch_mutex_);
    while (!stopping_) {
        if (quiet >= kWatchTicks) {
            watch_asleep_.store(true);
            if (!all_busy() && !blocked_) watch_.wait(lock, [this] { return activity_ || blocked_ || stopping_; });
            watch_asleep_.store(false);
            activity_ = false;
            quiet = 0;
            continue;
        }
        watch_.wait_for(lock, kReliefAfter, [this] { return blocked_ || stopping_.load(); });
        if (stopping_) break;
        bool active = false;
        bool relief = all_stuck(seen, active);
        if (blocked_) {
            // A session thread is about to wait in the driver: relief at
            // once when no other one is free to read.
            blocked_ = false;
            active = true;
            relief = relief || all_busy();
        }
        quiet = active ? 0 : quiet + 1;
        if (!relief) continue;
        lock.unlock();
        relieve(ep, buf);
        lock.lock();
    }
    lock.unlock();
    ::close(ep);
    std::free(buf.mem);
}

void FuseMount::relieve(int ep, fuse_buf& buf) {
    awake_.fetch_add(1);
    while (!stopping_.load(std::memory_order_relaxed) && !fuse_session_exited(session_)) {
        const int n = receive(buf);
        if (n > 0) {
            fuse_session_process_buf(session_, &buf);
            continue;
        }
        if (n == -EINTR) continue;
        if (n != -EAGAIN) break;
        // The device is empty: back to watching once a session thread is
        // free again (it reads what comes next).
        if (!all_busy()) break;
        if (!wait_device(ep, kReliefRecheckMs)) break;
    }
    going_idle();
}

int FuseMount::receive(fuse_buf& buf) {
    // Held until a release is noted: a request read after it (an open that
    // follows the close) is then sure to find it counted.  A mount that
    // notes no releases reads without the lock.
    if (releases_ == nullptr) return fuse_session_receive_buf(session_, &buf);
    std::lock_guard lock(read_mutex_);
    const int n = fuse_session_receive_buf(session_, &buf);
    if (n >= static_cast<int>(sizeof(fuse_in_header)) && !(buf.flags & FUSE_BUF_IS_FD) &&
        static_cast<const fuse_in_header*>(buf.mem)->opcode == FUSE_RELEASE)
        releases_->read_one();
    return n;
}

void FuseMount::going_idle() {
    if (awake_.fetch_sub(1) == 1 && idle_wanted_.load()) {
        std::lock_guard lock(idle_mutex_);
        idle_.notify_all();
    }
}

void FuseMount::wait_idle() {
    std::unique_lock lock(idle_mutex_);
    idle_wanted_ = true;
    idle_.wait(lock, [this] { return awake_.load() == 0; });
    idle_wanted_ = false;
}

void FuseMount::stop_loop() {
    if (threads_.empty()) return;
    stopping_ = true;
    // The eventfd stays readable: every waiting thread sees it.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    { std::lock_guard lock(watch_mutex_); }
    watch_.notify_all();
    if (relief_.joinable()) relief_.join();
    std::uint64_t drained = 0;
    [[maybe_unused]] const auto m = ::read(wake_fd_, &drained, sizeof drained);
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

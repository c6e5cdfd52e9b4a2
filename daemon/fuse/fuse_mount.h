#pragma once
// One FUSE mount served by its session threads.  Each thread reads requests
// and runs their handlers itself, with no hand-off to another thread, so a
// small request costs one round trip and requests from several callers are
// answered on several cores at once.  The threads wait on the device each
// through an epoll set of its own that holds the device exclusively and
// edge-triggered (a request wakes one thread, not all).  stop() wakes them through an eventfd,
// so stopping never depends on one more request arriving.
//
// The daemon gives a mount one session thread per core
// (default_session_threads()): more could not run at the same time, and each
// one more waiting on the device costs every request a wake-up of a thread
// that finds nothing to read.  A handler may wait (an
// open in the driver); so that the mount always reads requests, a relief
// thread reads and answers them while no session thread is free: at once
// when a session thread's wait in the driver blocks (the dispatcher's
// blocking notice) and the others are busy, and, for a handler held up in
// any other way, once every session thread has been inside the same
// request at two ticks of its watch (kReliefAfter).  It never runs waiting work on
// itself (relief_thread()).  The watch costs a wake-up per kReliefAfter
// while the mount is busy and nothing once it has been idle for a while.
//
// The session threads and the relief thread read one request at a time, so
// that the releases they note (release_order.h) are noted in the kernel's
// order.

#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/fuse/release_order.h"

namespace tarnwick::frontend {

struct MountSettings {
    // Mode bits of files (directories add x where r is given) and their group.
    unsigned file_mode = 0660;
    unsigned gid = 0;
    // Let users other than the daemon's in (the kernel then applies the mode
    // and group through default_permissions).
    bool allow_other = false;
    // Mount over a directory with entries or a file with data (they are
    // hidden while mounted); a live mount is refused either way.
    bool allow_non_empty = false;
    // Threads reading and answering requests (at least one).
    unsigned session_threads = 1;
    // Whether a handler may wait: then a relief thread reads requests while
    // every session thread is stuck in one (see FuseMount).
    bool handlers_may_wait = true;
    // The mapping socket's absolute path, which every file of the V drive
    // names in its TARNWICK_MAP_SOCKET_ATTRIBUTE (empty: none).
    std::string map_socket;
};

// Session threads for a mount: one per core this process may run on, at
// most 8.
unsigned default_session_threads();

// The group a mount gets by default: "vme" when it exists, else the
// invoking user's.
unsigned default_mount_group();

// A stale mount left by a crashed daemon answers ENOTCONN: detach it.
// Returns true when the path is usable afterwards (or was fine).
bool clean_stale_mount(const std::filesystem::path& mount_point, std::string& error);

class FuseMount {
public:
    FuseMount() = default;
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Creates the session and mounts it; the loop starts with start().
    bool mount(const std::filesystem::path& mount_point, const fuse_lowlevel_ops& ops, void* userdata,
               const MountSettings& settings, const std::string& fs_name, std::string& error);
    // Releases read from now on are noted in `order` (before start()).
    void note_releases(ReleaseOrder& order) { releases_ = &order; }
    // Starts the session threads the settings given to mount() ask for.
    void start();
    // Ends the loop and joins the session thread (the mount stays).
    void stop_loop();
    // Unmounts and destroys the session (after stop_loop and after every
    // request has been answered).
    void unmount();

    fuse_session* session() const { return session_; }
    const std::filesystem::path& mount_point() const { return mount_point_; }
    unsigned session_threads() const { return threads_wanted_; }
    // Waits until every session thread waits for the device: each request
    // read so far has been handled (what a handler gave to a worker may
    // still run).
    void wait_idle();

    // The relief thread's watch tick: a session thread inside the same
    // request at two ticks is held up.
    static constexpr std::chrono::milliseconds kReliefAfter{50};
    // True on a mount's relief thread: work that may wait goes elsewhere.
    static bool relief_thread();

private:
    // What the relief thread sees of a session thread: inside a request,
    // and how many it has handled (each on a line of its own).
    struct alignas(64) Slot {
        std::atomic<bool> busy{false};
        std::atomic<std::uint64_t> handled{0};
    };
    void loop(Slot& slot);
    // Waits for the device (or stop) at most timeout_ms (-1: no limit);
    // false on an error.
    bool wait_device(int ep, int timeout_ms);
    // One request from the device (fuse_session_receive_buf's result).
    int receive(fuse_buf& buf);
    void going_idle();
    void relief_loop();
    // Serves requests as a session thread would until one is free again.
    void relieve(int ep, fuse_buf& buf);
    // Whether every session thread is in the same request as when `seen`
    // was taken (updates it; `active` when any handled or is handling one).
    bool all_stuck(std::vector<std::uint64_t>& seen, bool& active);
    bool all_busy() const;
    // The dispatcher's notice on a session thread whose wait blocks.
    static void blocking(void* mount);
    int make_epoll() const;

    fuse_session* session_ = nullptr;
    std::filesystem::path mount_point_;
    int wake_fd_ = -1;
    unsigned threads_wanted_ = 1;
    bool relief_wanted_ = true;
    std::atomic<bool> stopping_{false};
    ReleaseOrder* releases_ = nullptr;
    std::mutex read_mutex_;  // one read from the device at a time
    // Session threads not waiting for the device, and whether someone waits
    // for that to reach 0.
    std::atomic<unsigned> awake_{0};
    std::atomic<bool> idle_wanted_{false};
    std::mutex idle_mutex_;
    std::condition_variable idle_;
    std::vector<std::thread> threads_;
    std::unique_ptr<Slot[]> slots_;
    // The relief thread's watch: asleep while no request is being handled;
    // a session thread starting one then wakes it.
    std::thread relief_;
    std::mutex watch_mutex_;
    std::condition_variable watch_;
    std::atomic<bool> watch_asleep_{false};
    bool activity_ = false;  // guarded by watch_mutex_
    bool blocked_ = false;   // a session thread's wait blocks (guarded likewise)
};

}  // namespace tarnwick::frontend

#pragma once
// One FUSE mount served by one session thread.  The thread reads requests and
// runs their handlers itself; handlers never wait (what may wait goes to a
// worker), so a single thread keeps the round trip at its cheapest.  stop()
// wakes the thread through an eventfd, so stopping never depends on one more
// request arriving.

#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::frontend {

struct MountSettings {
    // Mode bits of files (directories add x where r is given) and their group.
    unsigned file_mode = 0660;
    unsigned gid = 0;
    // Let users other than the daemon's in (the kernel then applies the mode
    // and group through default_permissions).
    bool allow_other = false;
    // The mapping socket's absolute path, which every file of the V drive
    // names in its TARNWICK_MAP_SOCKET_ATTRIBUTE (empty: none).
    std::string map_socket;
};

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
    void start();
    // Ends the loop and joins the session thread (the mount stays).
    void stop_loop();
    // Unmounts and destroys the session (after stop_loop and after every
    // request has been answered).
    void unmount();

    fuse_session* session() const { return session_; }
    const std::filesystem::path& mount_point() const { return mount_point_; }
    bool on_session_thread() const { return std::this_thread::get_id() == loop_id_; }

private:
    void loop();

    fuse_session* session_ = nullptr;
    std::filesystem::path mount_point_;
    int wake_fd_ = -1;
    std::thread thread_;
    std::thread::id loop_id_;
};

}  // namespace tarnwick::frontend

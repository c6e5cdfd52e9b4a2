#include "daemon/fuse/emergency_unmount.h"

#include <limits.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace tarnwick::frontend {
namespace {

// Fixed storage, so that the signal handler reads plain memory.
struct Slot {
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};
Slot g_slots[8];
std::mutex g_slots_mutex;  // between note and forget only; the handler takes none
char g_fusermount[PATH_MAX] = {};

// The helper's full path, looked up in PATH once, before any crash.
void find_fusermount() {
    if (g_fusermount[0] != '\0') return;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string candidate = std::string(dirs.substr(0, colon)) + "/fusermount3";
        if (::access(candidate.c_str(), X_OK) == 0 && candidate.size() < sizeof g_fusermount) {
            std::memcpy(g_fusermount, candidate.c_str(), candidate.size() + 1);
            return;
        }
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    }
}

}  // namespace

void note_mount(const std::filesystem::path& mount_point) {
    const std::string path = std::filesystem::absolute(mount_point).lexically_normal().string();
    if (path.size() >= PATH_MAX) return;
    std::lock_guard lock(g_slots_mutex);
    if (::geteuid() != 0) find_fusermount();
    for (Slot& slot : g_slots) {
        if (slot.used.load()) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true);
        return;
    }
}

void forget_mount(const std::filesystem::path& mount_point) {
    const std::string path = std::filesystem::absolute(mount_point).lexically_normal().string();
    std::lock_guard lock(g_slots_mutex);
    for (Slot& slot : g_slots) {
        if (slot.used.load() && path == slot.path) slot.used.store(false);
    }
}

void detach_noted_mounts() {
    const bool root = ::geteuid() == 0;
    for (Slot& slot : g_slots) {
        if (!slot.used.load()) continue;
        if (root) {
            ::umount2(slot.path, MNT_DETACH);
            continue;
        }
        if (g_fusermount[0] == '\0') continue;
        // _Fork runs no fork handlers, so it is safe in a signal handler.
        const pid_t pid = ::_Fork();
        if (pid == 0) {
            char name[] = "fusermount3", unmount[] = "-u", lazy[] = "-z", end[] = "--";
            char* argv[] = {name, unmount, lazy, end, slot.path, nullptr};
            char* envp[] = {nullptr};
            ::execve(g_fusermount, argv, envp);
            ::_exit(127);
        }
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
}

}  // namespace tarnwick::frontend

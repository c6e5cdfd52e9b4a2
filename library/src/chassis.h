#pragma once
// The chassis a process has selected: fifty slots, each with its root, its
// service program and the lock that serialises the program's commands; one
// of them is current.  The first call that needs a chassis selects the
// local one.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "library/src/service_channel.h"
#include "library/src/settings.h"

namespace tarnwick::library {

class Chassis {
public:
    Chassis(std::string root_text, std::filesystem::path root_dir, std::unique_ptr<ServiceChannel> service,
            bool deadlock_watch);

    const std::string& root_text() const { return root_text_; }
    const std::filesystem::path& root_dir() const { return root_dir_; }
    bool deadlock_watch() const { return watch_; }
    // The chassis' Kernel C file (its program path).
    std::filesystem::path program_path() const { return root_dir_ / "I" / "C"; }

    // One command and its reply under the chassis' lock; 0 or an errno
    // value (ENOTCONN once the chassis was freed).
    int command(char letter, std::span<const std::byte> arguments, std::span<std::byte> reply);
    int command_int(char letter, std::span<const std::int32_t> arguments, std::int32_t& reply);
    // Runs `body` with the service program's file under the chassis' lock
    // (the generator keys); ENOTCONN when the chassis was freed.
    template <class Body>
    int with_file(Body&& body) {
        std::lock_guard lock(mutex_);
        if (!service_) return ENOTCONN;
        return body(service_->fd());
    }
    // The generator time-out the file was last given, in 100-ns units (its
    // initial 3 s until then); used inside with_file only.
    std::int32_t& generator_timeout() { return generator_timeout_; }

    // Tells the program to quit and closes its file.
    void end();
    // In a child of fork(): closes the child's copy of the file and leaves
    // the parent's program alone.
    void forget_after_fork();

    // Bus locks a thread took through vme_bus_locking (used under
    // locks_mutex()); a thread that holds none has no entry.
    int thread_locks(pid_t thread) const {
        const auto it = locks_.find(thread);
        return it == locks_.end() ? 0 : it->second;
    }
    void count_thread_lock(pid_t thread, int change) {
        if ((locks_[thread] += change) == 0) locks_.erase(thread);
    }
    std::mutex& locks_mutex() { return locks_mutex_; }

private:
    const std::string root_text_;
    const std::filesystem::path root_dir_;
    const bool watch_;
    std::mutex mutex_;
    std::unique_ptr<ServiceChannel> service_;
    std::int32_t generator_timeout_ = 30000000;
    std::mutex locks_mutex_;
    std::map<pid_t, int> locks_;
};

inline constexpr std::size_t kChassisSlots = 50;
inline constexpr std::size_t kChassisRootMax = 254;

// set_vme_chassis without the first-use selection; 0 or an errno value.
int select_chassis(const char* root);
// The current chassis (null: none), after the first-use selection.
std::shared_ptr<Chassis> current_chassis();
// Ends the first chassis in slot order; false when none is selected.
bool free_first_chassis();
// The first-use selection of the local chassis, once per process.
void ensure_initialised();
// The directory bare resource names go behind: the current chassis' root,
// else the local root (no first-use selection).
std::filesystem::path bare_name_root(const std::filesystem::path& local_root);

// Ends every chassis and forgets the first-use selection (the library's
// end, and tests between cases).
void end_every_chassis();
// Test hook: the time-out of the service programs' answers (10 s by default).
void set_service_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace tarnwick::library

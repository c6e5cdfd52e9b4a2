#include "library/src/chassis.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "library/src/kernelc_files.h"
#include "library/src/names.h"
#include "library/src/settings.h"
#include "platform/le_fields.h"

namespace tarnwick::library {
namespace {

struct Table {
    // One selection at a time (a service program's start may take a while;
    // the slots stay readable meanwhile).
    std::mutex select_mutex;
    std::mutex mutex;  // the slots and the current index
    std::array<std::shared_ptr<Chassis>, kChassisSlots> slots;
    int current = -1;
    std::mutex init_mutex;
    pid_t initialised_for = 0;  // the process the first-use selection ran in
    std::chrono::milliseconds timeout{10000};
};

Table& table() {
    static Table* t = new Table;  // never destroyed: other threads may use it while the process exits
    return *t;
}

// fork() while another thread holds the table would leave it locked for
// good in the child, so the table is held across the fork.  In the child
// the slots are the parent's: its service programs and their reader
// threads, which the child does not have.  The child lets go of its copies
// of the files and starts afresh; the objects are kept, never destroyed
// (their locks may have been held by the parent's threads).
void before_fork() {
    table().init_mutex.lock();
    table().select_mutex.lock();
    table().mutex.lock();
}

void after_fork_in_parent() {
    table().mutex.unlock();
    table().select_mutex.unlock();
    table().init_mutex.unlock();
}

void after_fork_in_child() {
    Table& t = table();
    static auto* inherited = new std::vector<std::shared_ptr<Chassis>>;
    for (auto& slot : t.slots) {
        if (!slot) continue;
        slot->forget_after_fork();
        inherited->push_back(std::move(slot));
    }
    t.current = -1;
    t.initialised_for = 0;
    t.mutex.unlock();
    t.select_mutex.unlock();
    t.init_mutex.unlock();
}

// Starts the service program on the chassis' Kernel C file and reads its
// first frame.  The program is tried with the VME built-ins first; a
// chassis whose Kernel C lacks them ends that one at once, and then gets
// the program without them.
int start_service(const std::filesystem::path& root_dir, std::chrono::milliseconds timeout,
                  std::unique_ptr<ServiceChannel>& out, bool& watch) {
    for (const bool with_vme : {true, false}) {
        platform::UniqueFd file;
        if (const int error = open_kernelc_file(root_dir / "I" / "C", file)) return error;
        if (const int error = submit_program(file.get(), service_program_text(with_vme))) return error;
        auto channel = std::make_unique<ServiceChannel>(std::move(file), timeout);
        Frame first;
        const int error = channel->next_frame(first);
        if (error == ENOTCONN && with_vme) continue;
        if (error) return error;
        if (first.letter != '*' || first.status != kFrameDone || first.payload.size() != 1) return EPROTO;
        watch = first.payload[0] != std::byte{0};
        out = std::move(channel);
        return 0;
    }
    return ENOTCONN;
}

}  // namespace

Chassis::Chassis(std::string root_text, std::filesystem::path root_dir, std::unique_ptr<ServiceChannel> service,
                 bool deadlock_watch)
    : root_text_(std::move(root_text)),
      root_dir_(std::move(root_dir)),
      watch_(deadlock_watch),
      service_(std::move(service)) {}

int Chassis::command(char letter, std::span<const std::byte> arguments, std::span<std::byte> reply) {
    std::lock_guard lock(mutex_);
    if (!service_) return ENOTCONN;
    return service_->exchange(letter, arguments, reply);
}

int Chassis::command_int(char letter, std::span<const std::int32_t> arguments, std::int32_t& reply) {
    std::vector<std::byte> in(4 * arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i)
        platform::put_le(in, 4 * i, static_cast<std::uint32_t>(arguments[i]), 4);
    std::array<std::byte, 4> out{};
    if (const int error = command(letter, in, out)) return error;
    reply = static_cast<std::int32_t>(platform::get_le(out, 0, 4));
    return 0;
}

void Chassis::end() {
    std::lock_guard lock(mutex_);
    if (!service_) return;
    if (service_->failure() == 0) {
        const std::byte quit{'Q'};
        service_->send({&quit, 1});
    }
    service_.reset();
}

void Chassis::forget_after_fork() {
    if (service_) service_->forget_after_fork();
    service_.release();  // its threads and locks were the parent's
}

int select_chassis(const char* root) {
    const Settings settings = current_settings();
    const std::string text = root ? std::string(root) : settings.local_root.string() + "/";
    if (text.size() > kChassisRootMax) return ENAMETOOLONG;
    std::filesystem::path dir;
    if (const int error = root_directory(text, settings, dir)) return error;

    Table& t = table();
    std::lock_guard selecting(t.select_mutex);
    std::chrono::milliseconds timeout{};
    {
        std::lock_guard lock(t.mutex);
        for (std::size_t i = 0; i < t.slots.size(); ++i) {
            if (t.slots[i] && t.slots[i]->root_dir() == dir) {
                t.current = static_cast<int>(i);
                return 0;
            }
        }
        if (std::find(t.slots.begin(), t.slots.end(), nullptr) == t.slots.end()) return ENOSPC;
        timeout = t.timeout;
    }
    std::unique_ptr<ServiceChannel> service;
    bool watch = false;
    if (const int error = start_service(dir, timeout, service, watch)) return error;
    auto chassis = std::make_shared<Chassis>(text, dir, std::move(service), watch);
    std::lock_guard lock(t.mutex);
    // Other threads may have freed slots meanwhile but took none
    // (selections are one at a time): a free one is still there.
    const auto slot = std::find(t.slots.begin(), t.slots.end(), nullptr);
    *slot = std::move(chassis);
    t.current = static_cast<int>(slot - t.slots.begin());
    return 0;
}

void ensure_initialised() {
    Table& t = table();
    std::lock_guard init(t.init_mutex);
    if (t.initialised_for == ::getpid()) return;
    static std::once_flag fork_handler;
    std::call_once(fork_handler, [] { ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child); });
    t.initialised_for = ::getpid();
    const int error = select_chassis(nullptr);
    if (error == 0) return;
    static std::once_flag told;
    std::call_once(told, [] {
        std::fputs("This program requires Tarnwick to be installed and running on the local system.\n", stderr);
    });
    errno = error;
}

std::shared_ptr<Chassis> current_chassis() {
    ensure_initialised();
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.current >= 0 ? t.slots[static_cast<std::size_t>(t.current)] : nullptr;
}

std::filesystem::path bare_name_root(const std::filesystem::path& local_root) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.current >= 0 ? t.slots[static_cast<std::size_t>(t.current)]->root_dir() : local_root;
}

bool free_first_chassis() {
    ensure_initialised();
    Table& t = table();
    std::shared_ptr<Chassis> ending;
    {
        std::lock_guard lock(t.mutex);
        for (std::size_t i = 0; i < t.slots.size() && !ending; ++i) {
            if (!t.slots[i]) continue;
            ending = std::move(t.slots[i]);
            if (t.current == static_cast<int>(i)) t.current = -1;
        }
    }
    if (!ending) return false;
    ending->end();
    return true;
}

void end_every_chassis() {
    Table& t = table();
    std::array<std::shared_ptr<Chassis>, kChassisSlots> old;
    {
        std::lock_guard init(t.init_mutex);
        std::lock_guard selecting(t.select_mutex);
        std::lock_guard lock(t.mutex);
        old.swap(t.slots);
        t.current = -1;
        t.initialised_for = 0;
    }
    for (auto& chassis : old)
        if (chassis) chassis->end();
}

void set_service_timeout_for_tests(std::chrono::milliseconds timeout) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.timeout = timeout;
}

}  // namespace tarnwick::library

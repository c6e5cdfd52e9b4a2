#include "driver/mapped/caller_mappings.h"

#include <sys/random.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarnwick::mapped {

std::int32_t process_of(std::int32_t pid) {
    if (pid <= 0) return 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Tgid:", 0) == 0) {
            try {
                // The line reads like "Tgid:", a tab, then "4000"; stol skips the tab. A pid that
                // has gone opens no file, so the loop never runs and 0 comes back.
                return static_cast<std::int32_t>(std::stol(line.substr(5)));
            } catch (const std::exception&) {
                return 0;
            }
        }
    return 0;
}

bool owner_is_peer(const GrantOwner& owner, std::uint32_t peer_uid, std::int32_t peer_pid) {
    if (owner.uid != peer_uid || owner.pid <= 0 || peer_pid <= 0) return false;
    if (owner.pid == peer_pid || owner.process == peer_pid) return true;
    // The owner's pid may name a thread: it is the peer's when it is listed
    // among the peer process's tasks.
    std::error_code ec;
    return std::filesystem::exists("/proc/" + std::to_string(peer_pid) + "/task/" + std::to_string(owner.pid), ec);
}

CallerMappings::CallerMappings() : check_(&owner_is_peer) {}

std::uint64_t CallerMappings::grant(CallerMapping mapping) {
    if (mapping.owner.process == 0) mapping.owner.process = process_of(mapping.owner.pid);
    std::lock_guard lock(mutex_);
    for (;;) {
        std::uint64_t token = 0;
        if (::getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) {
            // No entropy source answered: a counter mixed with the address
            // of the table still never repeats within this run.
            static std::uint64_t counter = 0;
            token = (++counter * 0x9E3779B97F4A7C15ull) ^ reinterpret_cast<std::uintptr_t>(this);
        }
        if (token == 0 || grants_.contains(token)) continue;
        grants_.emplace(token, std::make_shared<CallerMapping>(std::move(mapping)));
        return token;
    }
}

void CallerMappings::revoke(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    grants_.erase(token);
}

std::shared_ptr<const CallerMapping> CallerMappings::claim(std::uint64_t token, std::uint32_t peer_uid,
                                                           std::int32_t peer_pid) const {
    std::lock_guard lock(mutex_);
    const auto it = grants_.find(token);
    if (it == grants_.end() || !check_(it->second->owner, peer_uid, peer_pid)) return nullptr;
    CallerMapping& m = *it->second;
    if (m.pages.empty() && m.memory != nullptr)
        if (auto pages = m.memory->share(m.memory_offset, m.length, m.read_only)) m.pages = std::move(*pages);
    return it->second;
}

std::size_t CallerMappings::size() const {
    std::lock_guard lock(mutex_);
    return grants_.size();
}

}  // namespace tarnwick::mapped

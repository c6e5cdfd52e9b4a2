#pragma once
// Windows and memory the driver lets a user-mode opener map into its own
// process.
//
// The daemon cannot map into another process.  When a user-mode opener's
// mapped or slave file needs its memory in the caller, the driver grants it
// here: descriptors of the memory's pages (each page a file of its own, so
// that the grant reaches those pages and nothing beside them), where the
// memory starts in the first page, how long it is, whether it may be
// written, and who opened it.  The grant's token goes to the
// caller in the file's mapping record; the caller's library hands the token
// back over the daemon's mapping socket, and the socket answers with the
// descriptor only when the peer is the process that opened the file.
//
//   const std::uint64_t token = mappings.grant(std::move(mapping));
//   ...  // the open file's life; a bank switch revokes and grants anew
//   mappings.revoke(token);  // at close
//
// Tokens are random and never reused while the daemon runs, so a token that
// leaked to another process is still refused (wrong peer) and an old token
// names nothing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/hal/machine.h"
#include "platform/unique_fd.h"

namespace tarnwick::mapped {

// Who opened the file the grant belongs to, as the create request named the
// caller.  `pid` may be a thread of the process (the file system reports
// the calling thread); grant() finds its process while the thread still
// runs, so the grant outlives the thread that opened the file.
struct GrantOwner {
    std::uint32_t uid = 0;
    std::int32_t pid = 0;
    std::int32_t process = 0;  // the process of `pid` (0: not known)
};

// The process a thread id belongs to (from /proc), or 0.
std::int32_t process_of(std::int32_t pid);

struct CallerMapping {
    // The memory the pages come from, asked for them at the first claim (so
    // a grant nobody claims hands out nothing); null when `pages` is given.
    hal::ShareablePages* memory = nullptr;
    std::uint64_t memory_offset = 0;        // of the granted memory's first byte in `memory`
    std::vector<platform::UniqueFd> pages;  // one descriptor per page, in address order
    std::uint64_t offset = 0;               // where the memory starts in the first page
    std::uint64_t length = 0;               // bytes the caller may use from there
    bool read_only = false;
    GrantOwner owner;
};

class CallerMappings {
public:
    // Tells whether the peer the socket sees (its uid and process id) is the
    // grant's owner: the same user, and the owner's pid is the peer process
    // or one of its threads.  Replaceable for tests.
    using PeerCheck = bool (*)(const GrantOwner& owner, std::uint32_t peer_uid, std::int32_t peer_pid);

    CallerMappings();
    explicit CallerMappings(PeerCheck check) : check_(check) {}
    CallerMappings(const CallerMappings&) = delete;
    CallerMappings& operator=(const CallerMappings&) = delete;

    // Records a grant and returns its token (never 0).  Fills in the
    // owner's process when it is not known.
    std::uint64_t grant(CallerMapping mapping);
    // Forgets a grant (0 and unknown tokens are ignored).  A descriptor the
    // peer already received stays valid in the peer: the pages behind it
    // are the window's, which the peer may keep using until it unmaps, as a
    // process keeps a view of memory it mapped.
    void revoke(std::uint64_t token);
    // The grant of `token` for a peer, kept alive while the caller hands its
    // descriptors over; null when the token names nothing or the peer is
    // not the owner.  Its pages are asked of its memory at the first claim,
    // under the registry's lock, so that a revoke either comes first (and
    // the claim finds nothing) or finds them handed out; a grant whose
    // memory had no pages to give comes back with none.
    std::shared_ptr<const CallerMapping> claim(std::uint64_t token, std::uint32_t peer_uid,
                                               std::int32_t peer_pid) const;

    std::size_t size() const;

private:
    PeerCheck check_;
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<CallerMapping>> grants_;
};

// The owner check of a running system: uid equal, and the peer is the
// owner's process (or /proc shows the owner's pid as a thread of it).
bool owner_is_peer(const GrantOwner& owner, std::uint32_t peer_uid, std::int32_t peer_pid);

}  // namespace tarnwick::mapped

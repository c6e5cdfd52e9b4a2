#pragma once
// Where a slave window goes on the VME bus: the unit windows are placed in,
// how a request's local start, VME base and length are aligned to it, the
// list of VME ranges still free, shareable or in use given the windows other
// slave files hold, and the checks of a window placed at a given VME base
// against those windows.  Plain functions of the records; the slave files
// module runs them inside the synchronised call and reports what they refuse.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "driver/access/access.h"
#include "driver/grammar/request.h"

namespace tarnwick::slave {

// Windows are placed in units of 64 KB, in A16 of 4 KB.
std::uint64_t granularity(grammar::VmeSpace space);

// Flags that must be equal for two opens to share one window: the cycle
// acceptance bits, byte swapping, local I/O space, posted writes, prefetch,
// the local bus lock, and the special offers (registers, location monitor).
inline constexpr std::uint32_t kWindowOptionBits =
    grammar::slave_flags::cycle_acceptance | grammar::slave_flags::byte_swap | grammar::slave_flags::local_io_space |
    grammar::slave_flags::posted_writes | grammar::slave_flags::read_prefetch | grammar::slave_flags::lock_local_bus |
    grammar::slave_flags::bridge_registers | grammar::slave_flags::location_monitor;

// The request after the alignment to the unit.
struct Aligned {
    // Local address the window's first byte reaches (given memory only).
    std::uint64_t local_base = 0;
    // VME address of the window's first byte (a given VME base only).
    std::uint64_t vme_low = 0;
    // Bytes from the window's first byte to the first offered byte.
    std::uint64_t offset = 0;
    // The window's VME length: whole units covering offset + count.
    std::uint64_t length = 0;
};

// Aligns a parsed part (the local start already moved by the slave RAM base
// for R).  Refuses unequal remainders of the local start and the VME base
// and any range that would run past 2^64 or past the space.
std::variant<Aligned, access::Decision> align(const grammar::SlavePart& part);

// What placement sees of another open's window.
struct WindowView {
    const void* window = nullptr;               // identity of the shared window
    const grammar::Request* request = nullptr;  // the other open
    grammar::VmeSpace space = grammar::VmeSpace::a32;
    std::uint32_t user_am = 0;
    std::uint32_t flags = 0;  // the other open's slave flags
    grammar::SlavePermission permission = grammar::SlavePermission::any;
    std::uint64_t vme_low = 0, vme_high = 0;          // the whole window
    std::uint64_t offered_low = 0, offered_high = 0;  // what that open offers inside it
    std::uint64_t local_base = 0;                     // local address of vme_low
    std::uint64_t memory_length = 0;                  // bytes of local memory behind the window
    bool memory_chosen_by_system = false;
};

bool same_space(const WindowView& w, const grammar::SlavePart& part);

enum class Mark : std::uint8_t { free = 0, shareable = 1, in_use = 2 };

struct Candidate {
    std::uint64_t base = 0;
    std::uint64_t last = 0;  // inclusive
    Mark mark = Mark::free;
    const void* window = nullptr;  // the shareable or used window (null: free)
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

inline constexpr std::size_t kCandidateRoom = 500;

// The VME ranges of the request's space from `start` to the space's limit,
// marked by the windows of the other opens: a window of the same space
// whose options equal the request's is shareable, with the range its open
// offers in use (all of it stays shareable for permissions D and N); a
// window with other options is in use.  A stronger mark wins; neighbours
// with the same mark and window merge.  Empty when more than
// kCandidateRoom ranges would be needed.
std::optional<std::vector<Candidate>> candidates(const grammar::SlavePart& part, std::uint64_t start,
                                                 std::span<const WindowView> others);

// The outcome of placing a window at a given VME address against the other
// windows of its space.
struct Overlap {
    enum class Kind { clear, share, refuse } kind = Kind::clear;
    const WindowView* with = nullptr;  // share: the window to join
    access::Decision refusal;          // refuse: why (permitted(): refused silently)
};

// Checks the window [vme_low, vme_low + length) of the request against every
// other window of the same space.  `local` is the request's local range when
// it gives one (null: memory chosen by the system).  With `quiet` the
// option, overlap and memory refusals carry no message (a retry follows);
// permission refusals are taken from access::slave_permission.
struct LocalRange {
    std::uint64_t base = 0;
    std::uint64_t length = 0;
};
Overlap check_overlap(const grammar::Request& request, const grammar::SlavePart& part, std::uint64_t vme_low,
                      std::uint64_t length, const std::optional<LocalRange>& local, std::span<const WindowView> others,
                      bool quiet);

}  // namespace tarnwick::slave

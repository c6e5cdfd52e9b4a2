#pragma once
// The grant a user-mode opener gets for memory it may map into its own
// process: the memory whose pages it will get when it claims the grant
// (read-only descriptors for a read-only grant, so that no peer can map them
// writable), where the memory starts in the first page and how long it is.
//
// A page is the least a process can map, so a grant exposes the whole pages
// around its memory.  The driver checks the opener's access to those pages,
// not only to the memory inside them (exposed_around tells how far they
// reach).

#include <cstdint>

#include "driver/mapped/caller_mappings.h"
#include "platform/hal/machine.h"
#include "platform/status.h"

namespace tarnwick::mapped {

struct GrantResult {
    platform::NTSTATUS status = platform::STATUS_SUCCESS;
    CallerMapping mapping;  // valid when status is a success
};

// STATUS_NOT_SUPPORTED when the view's bytes cannot be shared with another
// process.
GrantResult make_grant(const hal::RamView& view, std::uint64_t length, bool read_only, GrantOwner owner);

// The bytes a grant of `length` bytes from the view's first byte exposes
// beside them: before the first byte and after the last, up to the page
// boundaries (and no further than the shared memory goes).
struct Exposure {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};
Exposure exposed_around(const hal::RamView& view, std::uint64_t length);

}  // namespace tarnwick::mapped
